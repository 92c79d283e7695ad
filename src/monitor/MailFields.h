#pragma once
// What a mail notice may carry in each of its fields: the one check that the
// mail sender applies before it talks to a server, and that the health
// settings apply to the mail settings they store, so that nothing stored is
// refused only when a mail goes out. A field that passes cannot add an SMTP
// command, a command parameter, a header line or a URL part, and stays
// within its length.
//
// Stateless; any thread.

#include <cstddef>
#include <string_view>

enum class EMailField {
    Address,   // a mailbox: no '<', '>', space or control character
    Name,      // a header text (display or login name): no control character but tab
    Subject,   // the same, longer
    Password,  // no CR, LF or NUL
    Server,    // a host name, IPv4 address or bracketed IPv6 address: no port, path or user part
    Body,      // no NUL; its line ends are sent as CRLF whatever they were
};

namespace mailfields {

// The longest forward or reverse path SMTP carries, without its brackets.
constexpr size_t kMaxAddressBytes = 254;
constexpr size_t kMaxNameBytes = 254;
constexpr size_t kMaxSubjectBytes = 512;
constexpr size_t kMaxPasswordBytes = 256;
// The longest DNS name.
constexpr size_t kMaxServerBytes = 253;
constexpr size_t kMaxBodyBytes = 64u * 1024u;
// Recipients of one notice (one transfer each).
constexpr size_t kMaxRecipients = 32;

// Whether the text may stand in the field (an empty text may).
bool isValid(EMailField field, std::string_view text);
// The field's name, for log lines.
const char* nameOf(EMailField field);

}  // namespace mailfields

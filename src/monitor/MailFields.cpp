/*
 * Checks a mail field's text in three steps: its length in bytes, then every byte against the
 * field's own set, and for a server also the shape of the whole text. The first failure ends the
 * check, and no state is kept between calls.
 */
#include "monitor/MailFields.h"

namespace {

// Bytes from 0x80 up are no controls here, so UTF-8 text passes in names and subjects.
bool mailIsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

size_t mailFieldBound(EMailField field) {
    switch (field) {
        case EMailField::Address:
            return mailfields::kMaxAddressBytes;
        case EMailField::Name:
            return mailfields::kMaxNameBytes;
        case EMailField::Subject:
            return mailfields::kMaxSubjectBytes;
        case EMailField::Password:
            return mailfields::kMaxPasswordBytes;
        case EMailField::Server:
            return mailfields::kMaxServerBytes;
        case EMailField::Body:
            return mailfields::kMaxBodyBytes;
    }
    // Reached only by a value outside the enumerators: the bound 0 then lets nothing but an empty
    // text through.
    return 0;
}

bool mailCharIsAllowed(EMailField field, unsigned char c) {
    switch (field) {
        case EMailField::Address:
            return !mailIsControl(c) && c != ' ' && c != '<' && c != '>';
        case EMailField::Name:
        case EMailField::Subject:
            return c == '\t' || !mailIsControl(c);
        case EMailField::Password:
            return c != '\r' && c != '\n' && c != '\0';
        case EMailField::Server:
            // Letters, digits, '.', '-', '_'; ':' and brackets only in an IPv6
            // literal (checked by the caller).
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                   c == '_' || c == ':' || c == '[' || c == ']';
        case EMailField::Body:
            return c != '\0';
    }
    return false;
}

// A server is a name or an address, never "host:port", "user@host" or a path.
bool mailServerIsHost(std::string_view text) {
    // Without a leading bracket no colon may appear: "mail:25" is refused, and so is a bare "::1",
    // which has to come as "[::1]".
    if (text.empty() || text.front() != '[') return text.find_first_of(":[]") == std::string_view::npos;
    if (text.size() < 3 || text.back() != ']') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    return inner.find_first_of("[]") == std::string_view::npos && inner.find(':') != std::string_view::npos;
}

}  // namespace

namespace mailfields {

bool isValid(EMailField field, std::string_view text) {
    // The bound is inclusive and counts bytes, not characters: 254 bytes of address pass, 255 do
    // not.
    if (text.size() > mailFieldBound(field)) return false;
    for (const char c : text) {
        if (!mailCharIsAllowed(field, static_cast<unsigned char>(c))) return false;
    }
    return field != EMailField::Server || text.empty() || mailServerIsHost(text);
}

const char* nameOf(EMailField field) {
    switch (field) {
        case EMailField::Address:
            return "an address";
        case EMailField::Name:
            return "a name";
        case EMailField::Subject:
            return "the subject";
        case EMailField::Password:
            return "the password";
        case EMailField::Server:
            return "the server";
        case EMailField::Body:
            return "the body";
    }
    return "a field";
}

}  // namespace mailfields

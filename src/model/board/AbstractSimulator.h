#pragma once
// Root of every board, port and the board tree itself. No data; the JSON view
// is returned as text-free nlohmann values kept out of the headers (JsonValue
// wraps them). Thread: as the derived object.

#include <memory>
#include <string>

// Opaque holder of one JSON value, so that headers stay free of nlohmann.
struct SJsonValue;
using JsonValuePtr = std::shared_ptr<SJsonValue>;

class CAbstractSimulator {
public:
    virtual ~CAbstractSimulator() = default;
    virtual std::string getName() const = 0;
    // The object as JSON; a null value means nothing to show.
    virtual JsonValuePtr toJson() const = 0;
};

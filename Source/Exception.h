#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Halvex::Utilities {

// Where an Exception was raised: the source module and the line.
struct SourceLocation {
    std::wstring file;
    std::uint32_t line = 0;
};

// The failure of loading a support library or one of its functions. All its
// texts are wide; what() is std::exception's own. Copyable.
class Exception : public std::exception {
public:
    // No error code: GetErrorCode() is all ones and the full message is the
    // message alone.
    Exception(const std::wstring& message, const SourceLocation& location);
    // The full message ends in " (ErrorCode: <code>)".
    Exception(const std::wstring& message, std::uint64_t errorCode, const SourceLocation& location);
    ~Exception() override;

    virtual std::wstring GetFullMessage() const;
    virtual std::wstring GetMessageText() const;
    // "<file> Line:<line>".
    virtual std::wstring GetLocation() const;
    virtual std::uint64_t GetErrorCode() const;
    // The error code in unsigned decimal.
    virtual std::wstring GetErrorCodeText() const;
    virtual void SetLocation(const SourceLocation& location);

    static constexpr std::uint64_t noErrorCode = ~std::uint64_t{0};

private:
    std::uint64_t errorCode;
    std::wstring message;
    std::wstring fullMessage;
    std::wstring locationText;
};

}  // namespace Halvex::Utilities

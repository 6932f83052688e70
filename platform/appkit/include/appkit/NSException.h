#pragma once
// AppKit's exceptions: what a window or view operation raises when it cannot do what
// was asked. An exception may come without a name.

#include <exception>
#include <optional>
#include <string>

class NSException : public std::exception {
public:
    NSException(std::optional<std::string> name, std::string reason);
    ~NSException() override;

    const std::optional<std::string>& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override;

private:
    std::optional<std::string> name_;
    std::string reason_;
};

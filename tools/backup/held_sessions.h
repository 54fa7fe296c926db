// The session directories that checkpoint sessions of this process live in, so that
// the clean-up task leaves them alone however long they have been idle.
#pragma once

#include <filesystem>

namespace tools::backup {

// Marks `dir` as held for as long as the object lives. Thread-safe.
class SessionHold {
public:
    explicit SessionHold(std::filesystem::path dir);
    ~SessionHold();
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

private:
    std::filesystem::path dir_;
};

// True while a `SessionHold` of this process holds `dir` (paths compared after lexical
// normalisation). Thread-safe.
bool is_session_held(const std::filesystem::path& dir);

}  // namespace tools::backup

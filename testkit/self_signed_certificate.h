// A self-signed TLS certificate for loopback servers in tests.
#pragma once

#include <filesystem>

#include "testkit/temp_dir.h"

namespace testkit {

// Makes a fresh P-256 key and a certificate for "localhost" and 127.0.0.1, valid for a
// day, written as PEM files into a temporary directory that lives as long as the object.
// The certificate is its own issuer, so a client trusts the server by using
// `certificate_path()` as its CA file. Throws std::runtime_error when OpenSSL fails.
class SelfSignedCertificate {
  public:
    SelfSignedCertificate();

    const std::filesystem::path& certificate_path() const { return certificate_path_; }
    const std::filesystem::path& key_path() const { return key_path_; }

  private:
    TempDir dir_;
    std::filesystem::path certificate_path_;
    std::filesystem::path key_path_;
};

}  // namespace testkit

#pragma once

#include <expected>
#include <string>

namespace zarn::test {

// A throwaway self-signed certificate for 127.0.0.1 and localhost, made with the openssl command
// in a temporary directory that the destructor removes. Its cert_file() serves as the CA file of
// a client talking to a LoopbackServer built with it.
class TlsCertificate {
 public:
  static std::expected<TlsCertificate, std::string> generate();

  TlsCertificate(TlsCertificate&& other) noexcept;
  TlsCertificate& operator=(TlsCertificate&&) = delete;
  TlsCertificate(const TlsCertificate&) = delete;
  ~TlsCertificate();

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  explicit TlsCertificate(std::string directory);
  std::string directory_;
  std::string cert_file_;
  std::string key_file_;
};

}  // namespace zarn::test

/*
 * Runs the openssl command to put a key and a self-signed certificate into a fresh temporary
 * directory, and ties that directory's lifetime to one object. generate() reports failure as a
 * text instead of throwing it. Ownership travels with directory_: whichever object holds a
 * non-empty one removes the files.
 */
#include "support/tls_certificate.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace zarn::test {

std::expected<TlsCertificate, std::string> TlsCertificate::generate() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-tls-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot create a temporary directory");
  // Takes ownership before the command runs, so the failure return below also removes the
  // directory.
  TlsCertificate certificate(pattern);
  // The paths come from mkdtemp and hold no shell metacharacters.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" + certificate.key_file_ + "' -out '" + certificate.cert_file_ + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("openssl could not make a certificate (is openssl installed?)");
  }
  return certificate;
}

// The file paths read the member, not the moved-from parameter; this relies on directory_ being
// declared first.
TlsCertificate::TlsCertificate(std::string directory)
    : directory_(std::move(directory)), cert_file_(directory_ + "/cert.pem"), key_file_(directory_ + "/key.pem") {}

TlsCertificate::TlsCertificate(TlsCertificate&& other) noexcept
    : directory_(std::exchange(other.directory_, {})),
      cert_file_(std::move(other.cert_file_)),
      key_file_(std::move(other.key_file_)) {}

TlsCertificate::~TlsCertificate() {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace zarn::test

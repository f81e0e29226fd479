#include "discovery/frameworks/realdevice/multipart_form.h"

#include <random>

#include "support/encoding.h"
namespace quorvex::realdevice {
namespace {

// 60 random hex digits.
std::string RandomBoundary() {
  std::random_device random;
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes.push_back(static_cast<char>(random() & 0xFF));
  return support::HexEncode(bytes);
}

// A name inside the quotes of a Content-Disposition header: quotes and
// backslashes escaped, and line breaks encoded, so that a file name can never
// end the header or start another one.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

MultipartForm::MultipartForm() : boundary_(RandomBoundary()) {}

void MultipartForm::AddFile(std::string_view name, std::string_view fileName, std::string_view content) {
  parts_ += "--" + boundary_ + "\r\n";
  parts_ += "Content-Disposition: form-data; name=" + Quoted(name) + "; filename=" + Quoted(fileName) + "\r\n";
  parts_ += "Content-Type: application/octet-stream\r\n\r\n";
  parts_.append(content);
  parts_ += "\r\n";
}

void MultipartForm::AddField(std::string_view name, std::string_view value) {
  parts_ += "--" + boundary_ + "\r\n";
  parts_ += "Content-Disposition: form-data; name=" + Quoted(name) + "\r\n\r\n";
  parts_.append(value);
  parts_ += "\r\n";
}

std::string MultipartForm::Body() const {
  return parts_ + "--" + boundary_ + "--\r\n";
}

std::string MultipartForm::ContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

}  // namespace quorvex::realdevice

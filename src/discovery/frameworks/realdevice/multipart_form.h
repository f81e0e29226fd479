// A multipart/form-data body built in memory, so that a retried request can
// send it again: file parts and text fields in the order they are added,
// between boundaries of random text.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::realdevice {

class MultipartForm {
 public:
  // A form with a fresh random boundary.
  MultipartForm();

  // A file part: `content` under the field `name`, labelled with `fileName`.
  void AddFile(std::string_view name, std::string_view fileName, std::string_view content);
  void AddField(std::string_view name, std::string_view value);

  // The whole body, closed by the final boundary.
  std::string Body() const;
  // "multipart/form-data; boundary=<boundary>".
  std::string ContentType() const;

 private:
  std::string boundary_;
  std::string parts_;
};

}  // namespace quorvex::realdevice

// Hiding the credentials that a URL may carry before a text is shown.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::models {

// What replaces a hidden secret in every copy or printout of the job file.
inline constexpr std::string_view kMask = "********";

// `text` with the user information of every "scheme://user:secret@host" in it
// replaced by the mask, so "https://tok@git.example/r" reads
// "https://********@git.example/r". A user name alone is hidden too: hosted
// git services take an access token in its place.
std::string MaskURLCredentials(std::string_view text);

}  // namespace quorvex::models

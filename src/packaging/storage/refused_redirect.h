// A storage request's failure as the user reads it: an upload answered with a
// redirect the HTTP client does not follow (a 301, 302 or 303, which would
// turn it into a GET that stores nothing, or a 307 or 308 to another origin)
// is named as one, with the answer's status and its target, like the
// service's own calls name theirs.
#pragma once

#include <string>

#include "support/result.h"

namespace quorvex::storage {

// `err` of a request to `link`: a refused redirect becomes
// errs::ErrRedirectRefused naming the link's origin; any other failure is
// returned as it is.
support::error StorageRequestError(const std::string& link, support::error err);

}  // namespace quorvex::storage

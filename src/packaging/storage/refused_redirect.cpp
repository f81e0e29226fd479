/*
 * Rewrites a failed storage request so that only a redirect the HTTP client refused becomes a
 * storage error naming the link's origin.
 */
#include "packaging/storage/refused_redirect.h"

#include "foundation/errs/errs.h"
#include "foundation/httpclient/client.h"
#include "foundation/httpclient/url.h"

namespace quorvex::storage {

support::error StorageRequestError(const std::string& link, support::error err) {
  if (!httpclient::IsRefusedRedirect(err)) return err;
  return errs::ErrRedirectRefused("storage", httpclient::OriginOf(link), std::move(err));
}

}  // namespace quorvex::storage

/*
 * Hands each download to DownloadFile through a fresh retrying client, built with the per-attempt
 * transfer timeout; its coded errors name the configured environment.
 */
#include "foundation/downloads/downloader.h"

#include "foundation/downloads/downloads.h"
#include "foundation/httpclient/client.h"

namespace quorvex::downloads {

support::error VerifiedDownloader::Download(const support::Context& ctx, const std::string& url,
                                            const std::string& destination, Payload payload) {
  return DownloadFile(ctx, deps_.clients.RetriableClient(deps_.transferTimeout), deps_.env, url, destination, payload);
}

}  // namespace quorvex::downloads

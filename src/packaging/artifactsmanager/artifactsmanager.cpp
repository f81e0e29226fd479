#include "packaging/artifactsmanager/artifactsmanager.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "packaging/artifactsmanager/fetch.h"
#include "packaging/artifactsmanager/links.h"
#include "packaging/artifactsmanager/service.h"
#include "packaging/artifactsmanager/flatten.h"
#include "packaging/artifactsmanager/service_calls.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"
#include "support/work_pool.h"

namespace quorvex::artifactsmanager {

namespace fs = std::filesystem;

std::chrono::milliseconds ArtifactsManager::ProgressInterval() const {
  // Under CI every progress line stays in the log, so they come sparingly.
  return deps_.th.IsCI() ? std::chrono::seconds(2) : std::chrono::seconds(1);
}

support::Result<std::string> ArtifactsManager::ArtifactsFolder() const {
  std::string folder = deps_.cfg.DownloadArtifactsPath;
  if (folder.empty()) {
    QVX_TRY_ASSIGN(auto target, deps_.cfg.GetTargetDirectory());
    folder = (support::Utf8Path(target) / "artifacts").string();
  }
  QVX_TRY(fileutils::CreateIfNotExists(folder, true));
  return folder;
}

support::Result<int64_t> ArtifactsManager::TaskNumber(const Service& service, const std::string& taskID) const {
  auto resp = service.Get(service.sentinel + "/v1.0/task/" + httpclient::PathSegment(taskID) + "/number");
  if (!resp.ok()) return service.HostError(global::SENTINEL_HOST, service.sentinel, resp.err(), {});
  if (resp->status != 200) return int64_t{0};
  TaskNumberReply reply;
  if (auto err = support::FromServiceJson(resp->body, reply)) return PollFailure(err);
  return reply.Data;
}

// The links of a job's tasks, each with its place decided.
struct ArtifactsManager::LinkPlan {
  std::vector<PlannedLink> links;
  LocalNames names;
  // A link with no place inside the folder is refused alone: the links and
  // tasks after it are still fetched, and the download names it with every
  // file that could not be saved.
  std::vector<Unsaved> unsaved;
  bool answered = false;  // a task's link list has come
};

support::error ArtifactsManager::DownloadArtifacts(const support::Context& ctx, jobmanager::Job job,
                                                   const models::ZentrailYamlConfig& model) {
  QVX_TRY_ASSIGN(const std::string folder, ArtifactsFolder());
  QVX_TRY_ASSIGN(Service service, Service::Make(ctx, deps_.cfg, deps_.clients, deps_.transferTimeout));
  // Every destination is decided first, in task and link order, so that the
  // name given to an earlier link is seen as taken however the downloads
  // then overlap. A failure while deciding still lets the links decided
  // before it arrive, as they would have one at a time.
  LinkPlan plan;
  support::error stop;
  for (const auto& task : job.Tasks) {
    stop = PlanTask(service, task.ID, folder, model, plan);
    if (stop) break;
  }
  const size_t total = plan.links.size() + plan.unsaved.size();
  std::vector<Unsaved> failed = DownloadPlanned(ctx, plan.links, LinkKind::TaskLink);
  plan.unsaved.insert(plan.unsaved.end(), failed.begin(), failed.end());
  if (!plan.unsaved.empty()) return LinkFailure(NotSaved(plan.unsaved, total, deps_.logger));
  QVX_TRY(stop);
  if (model.MergeArtifacts && model.StripParentDirectory) QVX_TRY(FlattenUploadArtefacts(folder, model));
  return nullptr;
}

support::error ArtifactsManager::PlanTask(const Service& service, const std::string& taskID, const std::string& folder,
                                          const models::ZentrailYamlConfig& model, LinkPlan& plan) const {
  auto resp = service.Get(service.sentinel + "/v1.0/artefacts/" + httpclient::PathSegment(taskID));
  if (!resp.ok()) return service.HostError(global::SENTINEL_HOST, service.sentinel, resp.err(), {":ARTIFACTS"});
  if (resp->status != 200) {
    if (!plan.answered) return StatusFailure(resp->status);
    return nullptr;
  }
  plan.answered = true;
  LinkList links;
  if (auto err = support::FromServiceJson(resp->body, links)) return ParseFailure(err);
  if (links.Data.empty()) return nullptr;
  deps_.logger.Debugf("\nArtifacts for task id: %s\n", support::EscapeControlCharacters(taskID));
  for (const auto& link : links.Data) {
    deps_.logger.Debugf(" %s", support::EscapeControlCharacters(httpclient::RedactURL(link)));
  }
  QVX_TRY_ASSIGN(const int64_t number, TaskNumber(service, taskID));
  if (number == -1) return nullptr;
  for (const auto& link : links.Data) {
    auto planned = PlanTaskLink(link, folder, taskID, std::to_string(number), model, plan.names);
    if (!planned.ok()) {
      plan.unsaved.push_back({support::EscapeControlCharacters(httpclient::RedactURL(link)), planned.err()});
      continue;
    }
    plan.links.push_back(std::move(*planned));
  }
  return nullptr;
}

support::Result<ArtifactsManager::PlannedLink> ArtifactsManager::PlanTaskLink(
    const std::string& link, const std::string& folder, const std::string& taskID, const std::string& number,
    const models::ZentrailYamlConfig& model, LocalNames& names) const {
  // Without merging, the path below its first segment is kept (the task's
  // folder, named by its number); with merging, the task's own segment goes
  // too and clashing names take the number as a suffix.
  QVX_TRY_ASSIGN(const std::string rel, PathAfterSegments(link, model.MergeArtifacts ? 2 : 1));
  // Each name is made again once it is complete: the number and the suffix
  // may make it too long for the file system.
  QVX_TRY_ASSIGN(const std::string plain, fileutils::NameFromService(support::ReplaceAll(rel, taskID, number)));
  QVX_TRY_ASSIGN(const std::string alt, fileutils::NameFromService(WithSuffix(support::ReplaceAll(rel, taskID, number),
                                                                              Extension(rel), number)));
  std::string chosen = plain;
  if (model.MergeArtifacts) {
    if (model.TaskIdentifierInNonConflictingArtefacts) {
      chosen = alt;
    } else {
      // Merged tasks meet at one name: a later one takes its number.
      auto at = fileutils::ResolveInside(folder, plain);
      if (at.ok() && (names.Given(plain) || ExistsAt(*at))) chosen = alt;
    }
  }
  // The name given is free in this download: the number's suffix, or two
  // links that come to one name, may meet another link's name.
  QVX_TRY_ASSIGN(auto placed, names.Place(folder, chosen));
  return PlannedLink{link, std::move(placed.path), std::move(placed.name)};
}

std::vector<Unsaved> ArtifactsManager::DownloadPlanned(const support::Context& ctx,
                                                       const std::vector<PlannedLink>& plan, LinkKind kind) const {
  if (plan.empty()) return {};
  const config::Config& cfg = deps_.cfg;
  const ProgressOptions progress{deps_.progressFrom, ProgressInterval(), deps_.console};
  // A fixed pool of workers takes the links in the plan's order, so that
  // what the download holds follows the pool, however many links there are.
  // One file that cannot be saved never stops the others: each link's
  // outcome is its own, and a link that was never fetched is no file saved.
  const support::PoolOutcome outcome =
      support::RunPool(ctx, plan.size(), deps_.parallelLinks, [&](size_t i) -> support::error {
        const PlannedLink& item = plan[i];
        // A new client per link, as each is its own transfer.
        const httpclient::Client client = deps_.clients.RetriableClient(deps_.transferTimeout);
        FetchRequest req;
        req.client = &client;
        req.url = item.link;
        // The account's credentials go only to the service's own hosts.
        if (kind == LinkKind::TaskLink && IsServiceHost(item.link, cfg.Env))
          req.auth = httpclient::BasicAuth{cfg.User, cfg.Key};
        req.ctx = ctx;
        req.destination = item.destination;
        req.name = item.name;
        req.mustBeZip = kind == LinkKind::Zip;
        req.progress = progress;
        return FetchToFile(req);
      });
  if (outcome.startFailure) {
    deps_.logger.Warnf("The downloads go on with fewer at once: %v", outcome.startFailure);
  }
  std::vector<Unsaved> unsaved;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (outcome.items[i]) unsaved.push_back({plan[i].name, outcome.items[i]});
  }
  return unsaved;
}

support::error ArtifactsManager::DownloadArtifactsZip(const support::Context& ctx, const std::string& jobID) {
  for (int attempt = 0; attempt <= deps_.zipRetries; ++attempt) {
    // A cancelled run ends the wait without an error, like a back-off that
    // ran out.
    if (attempt > 0 && ctx.WaitFor(deps_.zipRetryWait)) return nullptr;
    QVX_TRY_ASSIGN(const std::string folder, ArtifactsFolder());
    QVX_TRY_ASSIGN(Service service, Service::Make(ctx, deps_.cfg, deps_.clients, deps_.transferTimeout));
    auto resp = service.Get(service.logistics + "/v1.0/artefacts/" + httpclient::PathSegment(jobID) + "/user/download");
    if (!resp.ok()) {
      if (ctx.Done()) return nullptr;
      return service.HostError(global::LOGISTICS_HOST, service.logistics, resp.err(), {":ARTIFACTS"});
    }
    if (resp->status != 200) return nullptr;
    LinkList links;
    if (auto err = support::FromServiceJson(resp->body, links)) return ZipParseFailure(err);
    QVX_TRY_ASSIGN(const int handled, DownloadZipLinks(ctx, links.Data, folder));
    if (handled > 0) return nullptr;
  }
  return nullptr;
}

support::Result<int> ArtifactsManager::DownloadZipLinks(const support::Context& ctx,
                                                        const std::vector<std::string>& links,
                                                        const std::string& folder) const {
  // A zip is kept whole under the last element of its path; a later link of
  // a name already given gets a name of its own.
  std::vector<PlannedLink> plan;
  std::vector<Unsaved> unsaved;
  LocalNames names;
  int handled = 0;
  for (const auto& link : links) {
    auto url = httpclient::ParseURL(link);
    if (!url.ok() || !url->path.ends_with(".zip")) continue;
    ++handled;
    auto name = LastPathElement(*url);
    auto placed = name.ok() ? names.Place(folder, *name) : support::Result<LocalNames::Placed>(name.err());
    if (!placed.ok()) {
      unsaved.push_back({support::EscapeControlCharacters(httpclient::RedactURL(link)), placed.err()});
      continue;
    }
    plan.push_back({link, std::move(placed->path), std::move(placed->name)});
  }
  const size_t total = plan.size() + unsaved.size();
  std::vector<Unsaved> failed = DownloadPlanned(ctx, plan, LinkKind::Zip);
  unsaved.insert(unsaved.end(), failed.begin(), failed.end());
  if (!unsaved.empty()) return ZipLinkFailure(NotSaved(unsaved, total, deps_.logger));
  return handled;
}

support::error ArtifactsManager::FlattenUploadArtefacts(const std::string& folder,
                                                        const models::ZentrailYamlConfig& model) const {
  lumber::Logger& logger = deps_.logger;
  std::error_code ec;
  if (!fs::exists(support::Utf8Path(folder), ec)) return nullptr;
  auto entries = ListSorted(folder);
  if (!entries.ok()) {
    return errs::New("ERR::DAS::RDR", support::Sprintf("unable to read dir%s", folder), {entries.err().Error()},
                     entries.err());
  }
  for (const auto& entry : *entries) {
    if (!entry.isFolder) continue;
    const bool named = std::any_of(model.UploadArtefacts.begin(), model.UploadArtefacts.end(),
                                   [&](const auto& a) { return a.Name == entry.name; });
    if (!named) continue;
    const std::string path = (support::Utf8Path(folder) / support::Utf8Path(entry.name)).string();
    logger.Debugf("directoryPath: %v", path);
    std::map<std::string, int> seen;
    if (auto err = MoveFiles(path, path, logger, seen)) {
      logger.Errorf("Error moving files: %v", err);
      return err;
    }
  }
  return nullptr;
}

}  // namespace quorvex::artifactsmanager

// Where the direct master-file-table read joins the scanner.

#include <cstring>

#include "ntfs/os.h"
#include "scan/scan.h"

namespace ostrel::scan {

MFTReader mftReader() {
  // The NTFS layer returns its reader here; until it does, NTFS roots are walked.
  return {};
}

bool isNTFS(std::string_view type, const std::string& source) {
  if (type == "ntfs" || type == "ntfs3" || type == "fuse.ntfs-3g" || type == "fuseblk.ntfs-3g") return true;
  // ntfs-3g mounts as plain "fuse" or "fuseblk"; only the source tells.
  if (source.empty() || source.front() != '/') return false;
  auto f = ntfs::openDevice(source, false);
  if (!f) return false;
  uint8_t sector[512];
  if (!(*f)->readAt({sector, sizeof sector}, 0)) return false;
  return std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

bool isNTFSRoot(const std::string& root) {
  auto m = ntfs::mountAt(root);
  return m && isNTFS(m->type, m->source);
}

Engines defaultEngines() { return Engines{isNTFSRoot, mftReader()}; }

}  // namespace ostrel::scan

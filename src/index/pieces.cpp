#include "index/pieces.h"

namespace ostrel::index {

Result<std::vector<searchPiece>> searchPieces(const Snapshot& s, const base::Cancel& cancel, ID folder,
                                              uint64_t budget) {
  if (!s.valid(folder)) return std::unexpected(ErrInvalidScope());
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  std::vector<searchPiece> out;
  const Node* nodes = s.Nodes.data();
  if (!nodes[folder].IsDir()) return out;
  searchPiece run;
  bool open = false;
  auto close = [&] {
    run.walk = true;
    out.push_back(run);
    open = false;
  };
  uint64_t seen = 0;
  for (ID c = nodes[folder].FirstChild; c != NoID; c = nodes[c].NextSibling) {
    if (seen != 0 && (seen & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    ++seen;
    const Node& n = nodes[c];
    const uint64_t weight = n.IsDir() ? uint64_t(n.Files) + n.Dirs + 1 : 1;
    const uint64_t files = n.IsDir() ? n.Files : 1;
    if (open && run.weight + weight > budget) close();
    if (!open) {
      run = searchPiece{};
      run.id = c;
      open = true;
    }
    run.last = c;
    run.weight += weight;
    run.files += files;
  }
  if (open) close();
  return out;
}

}  // namespace ostrel::index

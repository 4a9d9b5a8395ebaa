/*
 * Builds the file list in three stages: pick the IDs, put them in order, then cluster them by
 * duplicate group. The flags in the input decide how much of the list on screen can be reused,
 * from sharing it untouched to searching and sorting afresh. Through all stages, own holds a
 * private vector that may be reordered, and list holds a shared one that is only read.
 * Cancellation and errors from the index end the task without a partial outcome.
 */
#include "desktop/filequery.h"

#include "desktop/columns.h"
#include "desktop/parallel_sort.h"
#include "desktop/selection.h"
#include "index/search/search.h"
#include "index/sort/sort.h"

namespace ostrel::desktop {

using index::ID;

namespace {

bool groupedColumn(std::string_view c) { return c == ColumnFolder || c == ColumnExtension; }

}  // namespace

base::Result<fileQueryOutcome> runFileQuery(const fileQueryInput& in, const base::Cancel& cancel) {
  const index::Snapshot& s = *in.snap;
  auto parsed = index::ParseFilter(in.query);
  if (!parsed) return std::unexpected(parsed.error());
  index::Filter f = std::move(*parsed);
  fileQueryOutcome out;
  // True only when set, metric, column and direction all match the screen, in which case the shown
  // list is handed back without a copy or a sort.
  const bool sameOrder = in.sameSet && in.sameMetric && in.sort == in.shownSort;
  // The list to sort: shared when no change is needed, else a copy of its own.
  idList list;
  std::shared_ptr<std::vector<ID>> own;
  if (in.sameSet) {
    if (in.finderOrder) {
      list = in.dupIDs;
    } else if (sameOrder) {
      list = in.ids;
    } else {
      own = std::make_shared<std::vector<ID>>(in.ids ? *in.ids : std::vector<ID>{});
    }
    // These start from what is on screen. The total is in the old metric and is replaced further
    // down when the metric changed.
    out.onDisk = in.shownOnDisk;
    out.total = in.total;
    if (in.sameMetric) out.groups = in.shownGroups;
  } else {
    if (in.query.empty()) f.Kind = index::KindFiles;  // nothing typed: files only
    // Duplicates with no query skip the search and start from the finder's members, so in.scope
    // has no effect on them. With a query, the search runs first and its hits are cut down to
    // group members below.
    if (!in.duplicates || !in.query.empty()) {
      auto r = index::SearchResults(s, cancel, in.scope, f, in.allocated);
      if (!r) return std::unexpected(r.error());
      out.total = r->Total;
      out.onDisk = !r->Metadata;
      own = std::make_shared<std::vector<ID>>(std::move(r->IDs));
    } else if (in.finderOrder) {
      list = in.dupIDs;
    } else {
      own = std::make_shared<std::vector<ID>>(in.dupIDs ? *in.dupIDs : std::vector<ID>{});
    }
    if (in.duplicates) {
      // Only members of a group, their plain sum.
      const auto& groups = *in.dupGroups;
      std::vector<ID> kept;
      const std::vector<ID>& from = own ? *own : *list;
      uint64_t total = 0;
      bool onDisk = true;
      for (size_t i = 0; i < from.size(); ++i) {
        // The mask makes this test run once in 4096 entries, at 0, 4096, 8192 and so on, which
        // keeps its cost out of the loop.
        if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
        const ID id = from[i];
        // Without a query the IDs came from the finder's own list, so membership is looked up only
        // for search hits.
        if (!in.query.empty() && !groups.contains(id)) continue;
        kept.push_back(id);
        total += in.allocated ? s.Nodes[id].Allocated : s.Nodes[id].Size;
        if (s.IsMetadata(id)) onDisk = false;
      }
      // Search hits outside the groups must go, so the kept IDs replace the list. Without a query
      // from was already the wanted list, and the loop served only the total and the onDisk flag.
      if (!in.query.empty()) {
        own = std::make_shared<std::vector<ID>>(std::move(kept));
        list.reset();
      }
      out.total = total;
      out.onDisk = onDisk;
    }
  }
  // Same entries, other metric: the old total no longer applies. It is summed again over the
  // entries topLevelEntries returns, not over the whole list.
  if (in.sameSet && !in.sameMetric) {
    const std::vector<ID>& from = own ? *own : *list;
    std::vector<ID> kept;
    auto top = topLevelEntries(cancel, s, from, kept);
    if (!top) return std::unexpected(top.error());
    uint64_t total = 0;
    for (ID id : *top) total += in.allocated ? s.Nodes[id].Allocated : s.Nodes[id].Size;
    out.total = total;
  }
  // Requiring own keeps the sort away from shared vectors, which other holders may be reading. The
  // finder's order is left as it is.
  if (!in.finderOrder && !sameOrder && own) {
    std::span<ID> ids(*own);
    const std::string& col = in.sort.Column;
    const bool desc = in.sort.Descending;
    base::Status st;
    if (in.duplicates && col == ColumnGroup) {
      const auto& groups = *in.dupGroups;
      out.groups.clear();
      const index::Sort byName{std::string(index::ColumnName), false, false};
      st = s.SortByKeys(
          cancel, ids,
          [&groups, desc](ID id) {
            auto it = groups.find(id);
            // An ID without a group gets key 0. Going through uint32_t keeps a negative number
            // from spreading its sign into the upper half of the key.
            const uint64_t g = it == groups.end() ? 0 : uint64_t(uint32_t(it->second));
            // Inverting the bits reverses the order of the keys while names within a group still
            // run ascending: for groups 1 and 3, ~3 is below ~1, so group 3 comes first.
            return desc ? ~g : g;
          },
          {}, &byName);
    } else if (in.sameSet && in.sameMetric && in.sort.Column == in.shownSort.Column &&
               in.sort.Descending != in.shownSort.Descending) {
      // Only the direction changed, so the copied list is already sorted and can be reversed
      // instead of sorted again. Folder and extension lists are made of runs, and in.shownGroups
      // is needed to tell where each run lies.
      if (groupedColumn(col)) {
        auto g = reverseEntryGroups(cancel, ids, in.shownGroups);
        if (g) {
          out.groups = std::move(*g);
        } else {
          st = std::unexpected(g.error());
        }
      } else {
        st = s.ReverseSortContext(cancel, ids,
                                  index::Sort{col == ColumnScanShare ? std::string() : col, desc, in.allocated});
        out.groups.clear();
      }
    } else {
      out.groups.clear();
      st = sortEntriesGrouped(cancel, s, ids, col, desc, in.allocated, &out.groups);
    }
    if (!st) return std::unexpected(st.error());
  } else if (in.finderOrder) {
    // With sameSet and sameMetric the shown groups were copied above; they describe a sorted list
    // and do not fit the finder's order.
    out.groups.clear();
  }
  out.ids = own ? idList(std::move(own)) : list;
  // Callers get an empty list, not a null pointer, even when the input lists were null.
  if (!out.ids) out.ids = std::make_shared<const std::vector<ID>>();
  if (in.duplicates && in.dupGroups) {
    duplicateClusters c = groupDuplicates(*out.ids, *in.dupGroups);
    out.dupOrder = std::move(c.order);
    out.dupLens = std::move(c.lens);
  }
  // The clustering step takes no cancel token, so a cancellation during it is caught here.
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  return out;
}

}  // namespace ostrel::desktop

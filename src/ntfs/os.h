#pragma once
// The system calls of the volume layer. This is the Linux backend's
// interface; a Windows backend would open "\\.\C:" and answer the volume and
// record queries with its control codes.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ntfs/volume.h"

namespace ostrel::ntfs {

struct Mount {
  std::string source;  // device or image path as the mount table has it
  std::string type;    // file-system type, e.g. "ntfs3" or "fuseblk"
  std::string root;    // the folder of the file system mounted there; "/" for its whole
};

// The topmost file system mounted exactly at the directory `mountPoint`.
base::Result<Mount> mountAt(std::string_view mountPoint);

// The device or image file that holds the volume at `path`: the path itself
// when it names a block device or regular file, else the source of the file
// system mounted at that directory.
base::Result<std::string> volumeDevice(std::string_view path);

// How a handle reads. Reads go through the page cache so that a rescan is
// served from memory; Sequential asks for read-ahead besides. Direct (O_DIRECT
// where the device allows it, else buffered) is kept for comparison runs.
enum class Access { Random, Sequential, Direct };

// Opens a block device or image file read-only.
base::Result<std::unique_ptr<VolumeFile>> openDevice(const std::string& device, Access access);

// Whether the directory answers the NTFS file-attribute query of ntfs-3g,
// which needs no access to the device behind it.
bool answersNTFSAttributes(const std::string& dir);

}  // namespace ostrel::ntfs

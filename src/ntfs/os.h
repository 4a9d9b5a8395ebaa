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

// Opens a block device or image file read-only. Unbuffered handles read with
// O_DIRECT where the device allows it and fall back to buffered reads.
base::Result<std::unique_ptr<VolumeFile>> openDevice(const std::string& device, bool unbuffered);

}  // namespace ostrel::ntfs

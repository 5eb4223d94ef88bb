// Writing a model file so that a failed or killed write never costs the
// file it was to replace.
#pragma once

#include <string>

namespace lumo::typing::text {

// Writes `contents` as the file at `path`, with the mode and owner a plain
// write would leave (a replaced file's extended attributes are not carried
// over, and its other hard links keep the old contents).
//
// A regular file (through symbolic links) or an absent one is replaced by
// renaming a temporary file from the same directory over it once that is
// completely written and flushed; the directory is flushed after the
// rename. The temporary file is named ".lumotext-<8 hex digits naming the
// target>-<process id>-<serial>.tmp", short whatever the target's name.
// One that a killed write left behind (its process is gone and nobody holds
// it) is removed by the next write to the same target. An existing regular
// file is never truncated or written in place. Other targets (devices,
// FIFOs) are written in place; writing to a FIFO waits for a reader.
//
// Throws std::runtime_error, leaving an existing file as it was:
//   "Failed to dump: Unable to open file"     the target cannot be opened
//                                             or created for writing
//   "Failed to dump: Unable to create temporary file: <cause>"
//                                             an existing file could be
//                                             written, but no file can be
//                                             created beside it
//   "Failed to dump: Unable to keep the file's owner: <cause>" (or mode)
//   "Failed to dump: Unable to write file: <cause>" (flush, close, replace)
// and "Failed to dump: Unable to flush directory: <cause>" when the file is
// in place but the directory could not be flushed.
//
// Thread rules: any number of calls may run at once, also on one target
// (the last rename wins).
void WriteModelFile(const std::string& path, const std::string& contents);

}  // namespace lumo::typing::text

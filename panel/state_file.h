// The simulator's state file: the instrument's battery-backed memory as one record per
// non-volatile variable ("name=" tag, the raw bytes, CR LF), with the line-end
// translation of a text-mode file (every LF stored as CR LF).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace panel {

struct NvRecord {
    const char* tag;    // "name=" as stored
    void* data;         // the variable
    std::size_t size;   // its size in bytes
};

// The 192 records in file order.
const std::vector<NvRecord>& nv_records();
// The record of a state-file name (without its '='); nullptr when there is none.
const NvRecord* find_nv_record(const std::string& name);

// The program's own folder followed by "ZRKSim1.bin".
std::string DataFilename();

struct StateFileResult {
    bool ok = true;
    std::string error;     // path and reason when not ok
    int error_number = 0;  // the errno of the failure (ENOENT: there is no such file)
};

// The longest file a save can write (every data byte a line feed); a longer file is refused.
std::size_t state_file_max_bytes();

// Writes every record. The new file is written beside the old one under a temporary name,
// flushed to disk and renamed into place, so a failed save never destroys the old file. It
// keeps the old file's mode, and a target that is a symbolic link is written through.
StateFileResult save_all(const std::string& path);

// The two halves of save_all: the complete new file under a temporary name in the target's
// folder, flushed to disk; then its rename over the target. Until the rename the old file
// stays as it was.
struct PendingSave {
    StateFileResult result;
    std::string temp_path;    // empty when nothing was written
    std::string target_path;  // the file the rename replaces (symbolic links followed)
};
PendingSave save_all_prepare(const std::string& path);
PendingSave save_all_prepare(const std::string& path, const std::vector<unsigned char>& bytes);
// The same atomic save of an image encode_state made earlier (by another thread than the
// one that writes it).
StateFileResult save_image(const std::string& path, const std::vector<unsigned char>& bytes);
StateFileResult save_all_commit(const PendingSave& pending, const std::string& path);
// Reads every record positionally (tags are skipped, not compared); bytes past the end of
// the file read as 0xFF. Writes '2' into the clock's RAM data cell first. A file that
// cannot be opened or read (a folder, a FIFO or device, an unreadable file, one longer than
// state_file_max_bytes) changes no variable.
StateFileResult load_all(const std::string& path);

// Why a file's bytes do not look like a state file (it does not begin with the first
// record's tag, or it is shorter than any save writes); empty when they do. load_all reads
// any file positionally: this is for asking before it does.
std::string state_file_doubt(const std::vector<unsigned char>& file_bytes);

// The file image save_all writes, and its inverse (for tests and tools).
std::vector<unsigned char> encode_state();
void decode_state(const std::vector<unsigned char>& file_bytes);

}  // namespace panel

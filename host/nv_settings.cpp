// Settings by their state-file names, read and written for the window's settings dialog.
#include "nv_settings.h"

#include <cstring>

#include "main.h"
#include "state_file.h"

namespace host {

std::vector<std::string> read_nv_settings(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        const panel::NvRecord* rec = panel::find_nv_record(name);
        if (rec == nullptr) {
            out.emplace_back();
            continue;
        }
        const auto* p = static_cast<const char*>(rec->data);
        out.emplace_back(p, strnlen(p, rec->size));
    }
    return out;
}

std::string apply_nv_settings(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const panel::NvRecord* rec = panel::find_nv_record(name);
        if (rec == nullptr) return "no setting '" + name + "'";
        if (value.size() > rec->size) return name + " holds " + std::to_string(rec->size) + " bytes";
    }
    for (const auto& [name, value] : values) {
        const panel::NvRecord* rec = panel::find_nv_record(name);
        auto* data = static_cast<unsigned char*>(rec->data);
        std::memcpy(data, value.data(), value.size());
        if (value.size() < rec->size) data[value.size()] = 0;
    }
    // As after the data link's set frames: the start-up checks run again on the new values.
    if (!values.empty()) restart_request = 1;
    return {};
}

}  // namespace host

/*
 * Builds the argument lists for the zv command line, one function per operation. The lists leave
 * out the program itself; with_executable puts it in front just before a child is started. Only
 * the connection check and the longer plain_list_args name a host.
 */
#include "core/cli_args.hpp"

#include "core/json_text.hpp"
#include "platform/environment.hpp"

namespace zv::core {

namespace {

// The root folder is listed by leaving the path out.
bool is_listing_root(const std::string& path) {
    return path.empty() || path == ".";
}

} // namespace

Args folder_upload_args(bool overwrite, const std::string& local_folder, const std::string& target,
                        const std::string& api_key) {
    // Overwriting is a letter inside the combined flag here, while file_import_args passes it as a
    // separate -o.
    return {"files", overwrite ? "-oir" : "-ir", local_folder, target, "--apiKey", api_key};
}

Args file_import_args(bool overwrite, const std::string& local_file, const std::string& remote_folder,
                      const std::string& api_key) {
    Args args{"files"};
    if (overwrite)
        args.push_back("-o");
    args.insert(args.end(), {local_file, remote_folder, "--import", "--apiKey", api_key});
    return args;
}

Args file_download_args(const std::string& remote_file, const std::string& api_key) {
    // The slash is added here, so remote_file comes without one: "a/b.txt" is sent as "/a/b.txt".
    return {"files", "-e", "/" + remote_file, "--apiKey", api_key};
}

Args folder_download_args(const std::string& remote_folder, const std::string& local_folder,
                          const std::string& api_key) {
    return {"files", "-efr", remote_folder, local_folder, "--apiKey", api_key};
}

Args plain_list_args(const std::string& path) {
    Args args{"files", "--list"};
    // Both "" and "." leave the list at files --list, with no path argument.
    if (!is_listing_root(path))
        args.push_back(path);
    return args;
}

Args plain_list_args(const std::string& path, const std::string& host, const std::string& api_key) {
    Args args = plain_list_args(path);
    args.insert(args.end(), {"--host", host, "--apiKey", api_key});
    return args;
}

Args tree_list_args(const std::string& path, const std::string& api_key) {
    Args args{"files", "--list", "-f"};
    if (!is_listing_root(path))
        args.push_back(path);
    args.insert(args.end(), {"--apiKey", api_key});
    return args;
}

Args connection_check_args(const std::string& host, const std::string& api_key) {
    return {"files", "--list", "system/cloudhosting", "--host", host, "--apiKey", api_key};
}

Args directory_delete_args(const std::string& physical_path, const std::string& api_key) {
    return {"command", "DirectoryDelete", "--json", delete_request_json(physical_path), "--apiKey", api_key};
}

// json_string supplies the quotes around the value, so none are added here: the path a/b gives
// {"Path": "a/b"}.
std::string delete_request_json(const std::string& physical_path) {
    return "{\"Path\": " + json_string(physical_path) + "}";
}

Args with_executable(const std::string& executable, const Args& args) {
    Args full{executable};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

// A zv found by the search wins. Otherwise the usual npm location for a Windows user is returned
// without a look at whether it exists, so a result does not prove that the CLI is installed.
std::string locate_cli() {
    if (auto found = platform::find_executable("zv")) {
        return *found;
    }
    return platform::home_folder() + "\\AppData\\Roaming\\npm\\zv.cmd";
}

} // namespace zv::core

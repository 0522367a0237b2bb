#pragma once

// The argument forms the CLI is sent, each as the vector that follows the executable.

#include "platform/runner.hpp"

#include <string>

namespace zv::core {

using platform::Args;

// files -oir|-ir {local folder} {target} --apiKey {key}
Args folder_upload_args(bool overwrite, const std::string& local_folder, const std::string& target,
                        const std::string& api_key);
// files [-o] {local file} {remote folder} --import --apiKey {key}
Args file_import_args(bool overwrite, const std::string& local_file, const std::string& remote_folder,
                      const std::string& api_key);
// files -e /{remote file} --apiKey {key}
Args file_download_args(const std::string& remote_file, const std::string& api_key);
// files -efr {remote folder} {local folder} --apiKey {key}
Args folder_download_args(const std::string& remote_folder, const std::string& local_folder,
                          const std::string& api_key);
// files --list [{path}], and with --host {host} --apiKey {key} for the second attempt
Args plain_list_args(const std::string& path);
Args plain_list_args(const std::string& path, const std::string& host, const std::string& api_key);
// files --list -f [{path}] --apiKey {key}
Args tree_list_args(const std::string& path, const std::string& api_key);
// files --list system/cloudhosting --host {host without scheme} --apiKey {key}
Args connection_check_args(const std::string& host, const std::string& api_key);
// command DirectoryDelete --json {"Path": "..."} --apiKey {key}
Args directory_delete_args(const std::string& physical_path, const std::string& api_key);

// {"Path": "<physical path>"}: one blank after the colon, \u escapes for everything outside
// ASCII (surrogate pairs above U+FFFF), "/" not escaped.
std::string delete_request_json(const std::string& physical_path);

// Prepends the executable to an argument form.
Args with_executable(const std::string& executable, const Args& args);

// The CLI for callers that run it by path: zv on the search path, else
// ~\AppData\Roaming\npm\zv.cmd. The returned path may not exist.
std::string locate_cli();

} // namespace zv::core

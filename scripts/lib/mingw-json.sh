# Sourced by the Windows scripts. The distro's nlohmann_json package adds -isystem /usr/include,
# which breaks the cross build; the mingw presets read a bare copy of the headers instead.
# Usage: zv_mingw_json_headers REPOSITORY
zv_mingw_json_headers() {
    local deps=$1/build/mingw-deps/include
    mkdir -p "$deps"
    if [ ! -f "$deps/nlohmann/json.hpp" ] || [ /usr/include/nlohmann/json.hpp -nt "$deps/nlohmann/json.hpp" ]; then
        rm -rf "$deps/nlohmann"
        cp -r /usr/include/nlohmann "$deps/"
    fi
}

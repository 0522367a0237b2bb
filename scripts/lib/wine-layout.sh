# shellcheck shell=bash
# Wine as Debian ships it starts every Windows process through its loader, a program linked at
# 0x7d000000, without the preloader that would keep the address space free for Windows. Linux puts
# the start of such a program's heap at a random place in the gigabyte above its image, and about
# one start in two thousand that heap reaches 0x7ffe0000, where Wine must map the shared user data:
# the new process dies before it runs ("wine: failed to map the shared user data: c0000018"), and its
# parent's CreateProcessW fails with ERROR_INTERNAL_ERROR, or cmd.exe answers "Can't recognize".
# Without address randomization that heap starts right after the loader, every time.

# Runs the calling script again without address randomization, unless it already runs so. The
# personality is inherited, so every wineserver, wine and test that the script starts runs so too.
# Where a sandbox forbids that personality (as some container profiles do), it goes on as it is and
# says so. Arguments: the script's path and its arguments.
zv_wine_fixed_layout() {
    local personality
    personality=$(cat /proc/self/personality)
    # ADDR_NO_RANDOMIZE
    (((0x$personality & 0x0040000) == 0)) || return 0
    if setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
        exec setarch "$(uname -m)" --addr-no-randomize "$@"
    fi
    echo "wine-layout: cannot turn address randomization off here; a Windows process may fail to start now and then" >&2
}

# shellcheck shell=bash
# Sourced by the Windows scripts. Rests the mouse on every part of a window in turn, long enough
# for each tooltip to show, and fails at the first point after which the window is gone or one of
# the given output files reports an unhandled exception or a failed drawing surface (a tooltip whose
# size made no sense ended the program that way under Wine once).
# Usage: zv_wine_hover_check WINDOW OUTPUT_FILE...
#   WINDOW: the X id of the program's window; OUTPUT_FILE: its standard error, its log, ...
ZV_WINE_HOVER_FAILURES='nhandled exception|RaiseFailFastException|CreateDIBSection failed'
# Pixels between two rows of points: less than any line or button of the window is high.
ZV_WINE_HOVER_STEP=20
# Seconds at each point: longer than the platform's wait before a tooltip shows.
ZV_WINE_HOVER_REST=1.2

zv_wine_hover_check() {
    local window=$1
    shift
    local geometry key value x=0 y=0 width=0 height=0
    if ! geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null); then
        echo "hover check: no window $window" >&2
        return 1
    fi
    while IFS='=' read -r key value; do
        case $key in
        X) x=$value ;;
        Y) y=$value ;;
        WIDTH) width=$value ;;
        HEIGHT) height=$value ;;
        esac
    done <<<"$geometry"
    local points=0 column row left top
    # Three columns: the lines span the window, the buttons of a row stand in its left, middle and
    # right parts.
    for row in $(seq $((ZV_WINE_HOVER_STEP / 2)) "$ZV_WINE_HOVER_STEP" $((height - 1))); do
        for column in 1 3 5; do
            left=$((x + width * column / 6))
            top=$((y + row))
            xdotool mousemove "$left" "$top"
            sleep "$ZV_WINE_HOVER_REST"
            points=$((points + 1))
            if ! xwininfo -id "$window" >/dev/null 2>&1; then
                echo "hover check: the window is gone after the mouse rested at ($left, $top)" >&2
                return 1
            fi
            if grep -qE "$ZV_WINE_HOVER_FAILURES" "$@" 2>/dev/null; then
                echo "hover check: after the mouse rested at ($left, $top):" >&2
                grep -hE "$ZV_WINE_HOVER_FAILURES" "$@" >&2 2>/dev/null || true
                return 1
            fi
        done
    done
    echo "hover check: the window stayed at all $points points" >&2
}

# shellcheck shell=bash
# Sourced after common.sh by the installer's check (tests/windows/installer-check.sh) and the update loop
# (scripts/windows-update.sh): a fresh Wine prefix on a private Xvfb display, set up as a Chinese desktop for
# the installer's wizard, and what a person does there: find a window by its title, press keys in it, look.
#
#   wine_desktop_start DIR     prefix DIR/prefix, display; sets WINEPREFIX, DISPLAY, INSTALL_DIR, START_MENU;
#                              the prefix's programs and the display end with the script
#   window_ids TITLE           the ids of the shown windows whose title starts with TITLE
#   wait_window TITLE [SECONDS]  the id of the first shown window whose title starts with TITLE
#   window_gone TITLE [SECONDS]  succeeds once no window's title starts with TITLE
#   press TITLE KEY...         presses the keys (xdotool names) in that window
#   shoot FILE [TITLE]         a screenshot of the window (of the screen without TITLE)

wine_desktop_start() {
  local dir=$1
  start_xvfb "$dir"
  wine_env "$dir/prefix"
  rm -rf "$WINEPREFIX"
  wine_boot || fail "the Wine prefix could not be made"
  # The wizard's Chinese texts ask for the face that the Chinese language file names (SimSun, 宋体), which a
  # Chinese Windows has and a Wine prefix lacks; the client's bundled face stands in for it.
  cp "$REPO/assets/fonts/wqy-microhei.ttc" "$WINEPREFIX/drive_c/windows/Fonts/"
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]' \
    '"宋体"="WenQuanYi Micro Hei"' '"SimSun"="WenQuanYi Micro Hei"' | iconv -f UTF-8 -t UTF-16 > "$dir/fonts.reg"
  timeout 60 "$WINE" regedit /S "$(winpath "$dir/fonts.reg")"
  local user
  user=$(id -un)
  INSTALL_DIR=$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Quorvane
  START_MENU="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
}

window_ids() {
  local id
  for id in $(xdotool search --onlyvisible --name "^$1" 2> /dev/null); do echo "$id"; done
}

wait_window() {
  local title=$1 seconds=${2:-60} id
  for _ in $(seq 1 $((seconds * 5))); do
    id=$(window_ids "$title" | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.2
  done
  echo "no window '$title' within $seconds s" >&2
  return 1
}

window_gone() {
  local title=$1 seconds=${2:-60}
  for _ in $(seq 1 $((seconds * 5))); do
    [ -z "$(window_ids "$title")" ] && return 0
    sleep 0.2
  done
  echo "the window '$title' is still shown after $seconds s" >&2
  return 1
}

press() {
  local id
  id=$(wait_window "$1") || return 1
  shift
  # No window manager: the focus is given directly, as a click on the window would.
  xdotool windowfocus --sync "$id"
  xdotool key --delay 150 "$@"
}

shoot() {
  local target=root
  if [ -n "${2:-}" ]; then target=$(wait_window "$2") || return 1; fi
  mkdir -p "$(dirname "$1")"
  import -window "$target" "$1"
}

# shellcheck shell=bash
# Sourced by the scripts that build FFmpeg: the configure flags that enable the components of
# scripts/ffmpeg-components.txt.

FFMPEG_COMPONENTS=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/ffmpeg-components.txt

# Prints one --enable-<kind>=<name> flag a line.
ffmpeg_component_flags() {
  local kind name
  while read -r kind name; do
    case $kind in
      '' | '#'*) ;;
      demuxer | parser | decoder) echo "--enable-$kind=$name" ;;
      *)
        echo "ffmpeg-components.sh: $FFMPEG_COMPONENTS: no such kind: $kind" >&2
        return 1
        ;;
    esac
  done <"$FFMPEG_COMPONENTS"
}

#!/usr/bin/env bash
# A stand-in for scanimage that prints the forms the host reads, with a fault chosen by name.
#
# Usage: stand_in.sh SCENARIO LOG [scanimage arguments...]
#
# Every call appends its arguments to LOG, one line a call, separated by the unit separator
# (0x1f). "-A" prints an option listing with a feeder and a flatbed source; a batch run
# ("--batch=PATTERN") writes small grey TIFF pages whose width is 8 pixels times the page number,
# and prints each page's path once the page is complete.
#
# Scenarios:
#   feeder          three pages from the feeder, then "out of documents", exit 0
#   silent-after-1  one page, then silence until killed
#   error-after-3   three pages, then a jam, exit 6
#   out-after-3     three pages, then "out of documents", exit 7
#   empty-feeder    no page from a feeder source ("out of documents", exit 7); one from the flatbed
#   no-glass        like empty-feeder, for a device whose sources are all feeders
#   broken-page-2   page 1, a page 2 whose image data is missing, page 3
#   five-fast       five pages at once
#   no-device       the option listing fails with "Invalid argument", exit 1
#   outside         prints the path of a file outside the scan folder ("victim.tif" beside LOG)
#   hang            says nothing and never ends, whatever it is asked
#   half-page       page 1, then half of page 2 (still being written), then silence until
#                   killed; its process id is left in "scanimage.pid" beside LOG
#   flood-options   the option listing prints SIZE bytes (4 MiB) of error output without a line
#                   end, then "Invalid argument", exit 1
#   flood-output    a batch run prints SIZE bytes of standard output without a line end
#   flood-errors    two pages, SIZE bytes of error output without a line end, then a jam, exit 6
# SIZE is taken from FLOOD_BYTES when set.
set -u
scenario=$1
log=$2
shift 2
(IFS=$'\x1f'; printf '%s\n' "$*") >>"$log"

# TIFF bytes are gathered as printf escapes in $bytes, without a process per number.
le16() {
  local b
  printf -v b '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255))
  bytes+=$b
}
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
short_entry() { le16 "$1"; le16 3; le32 1; le16 "$2"; le16 0; }
long_entry() { le16 "$1"; le16 4; le32 1; le32 "$2"; }

# An uncompressed 8-bit grey TIFF of WIDTH x HEIGHT (every pixel 0x20); without its image data
# when $3 is "cut".
tiff() {
  local width=$1 height=$2 pixels
  bytes='II*\x00'
  le32 8
  le16 9
  short_entry 256 "$width"
  short_entry 257 "$height"
  short_entry 258 8
  short_entry 259 1
  short_entry 262 1
  long_entry 273 $((8 + 2 + 9 * 12 + 4))
  short_entry 277 1
  short_entry 278 "$height"
  long_entry 279 $((width * height))
  le32 0
  printf "$bytes"
  printf -v pixels '%*s' $((width * height)) ''
  [ "${3:-}" = cut ] || printf '%s' "$pixels"
}

page() {  # page PATTERN NUMBER [cut]
  local path
  printf -v path "$1" "$2"
  printf 'Scanning page %d\n' "$2" >&2
  tiff $((8 * $2)) 8 "${3:-}" >"$path.part"
  mv "$path.part" "$path"
  printf 'Scanned page %d. (scanner status = 5)\n' "$2" >&2
  printf '%s\n' "$path"
}

out_of_documents() {
  printf 'Scanning page %d\nscanimage: sane_start: Document feeder out of documents\n' "$1" >&2
}

if [ "$scenario" = hang ]; then
  exec sleep 3600
fi

flood() { head -c "${FLOOD_BYTES:-4194304}" /dev/zero | tr '\0' x; }

args=("$@")
if [[ " $* " == *" -A "* ]]; then
  case $scenario in
    no-device)
      printf 'scanimage: open of device %s failed: Invalid argument\n' "${args[1]}" >&2
      exit 1
      ;;
    flood-options)
      { flood; printf '\nscanimage: open of device %s failed: Invalid argument\n' "${args[1]}"; } >&2
      exit 1
      ;;
    no-glass)
      printf '    --mode Gray|Color [Gray]\n    --source ADF Front|ADF Duplex [ADF Front]\n'
      ;;
    *)
      cat <<'EOF'

All options specific to device `stand-in:0':
  Scan Mode:
    --mode Lineart|Gray|Color [Gray]
        Selects the scan mode.
    --resolution 50..600dpi [150]
        Sets the resolution of the scanned image.
    --source Flatbed|ADF Front|ADF Back|ADF Duplex [Flatbed]
        Selects the scan source.
  Geometry:
    -x 0..215.9mm [215.9]
        Width of scan-area.
    -y 0..355.6mm [355.6]
        Height of scan-area.
EOF
      ;;
  esac
  exit 0
fi

pattern= source=
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --batch=*) pattern=${args[i]#--batch=} ;;
    --source) source=${args[i + 1]} ;;
  esac
done
printf 'Scanning infinity pages, incrementing by 1, numbering from 1\n' >&2

case $scenario in
  feeder)
    for n in 1 2 3; do page "$pattern" $n; done
    out_of_documents 4
    ;;
  silent-after-1)
    page "$pattern" 1
    exec sleep 3600
    ;;
  error-after-3)
    for n in 1 2 3; do page "$pattern" $n; done
    printf 'Scanning page 4\nscanimage: sane_read: Document feeder jammed\n' >&2
    exit 6
    ;;
  out-after-3)
    for n in 1 2 3; do page "$pattern" $n; done
    out_of_documents 4
    exit 7
    ;;
  empty-feeder | no-glass)
    if [[ $source == *ADF* ]]; then
      out_of_documents 1
      exit 7
    fi
    page "$pattern" 1
    ;;
  broken-page-2)
    page "$pattern" 1
    page "$pattern" 2 cut
    page "$pattern" 3
    ;;
  five-fast)
    for n in 1 2 3 4 5; do page "$pattern" $n; done
    out_of_documents 6
    ;;
  outside)
    printf '%s\n' "$(dirname "$log")/victim.tif"
    ;;
  flood-output)
    flood
    ;;
  half-page)
    page "$pattern" 1
    printf -v half "$pattern.part" 2
    tiff 16 8 cut >"$half"
    printf '%s\n' $$ >"$(dirname "$log")/scanimage.pid"
    exec sleep 3600
    ;;
  flood-errors)
    for n in 1 2; do page "$pattern" $n; done
    { flood; printf '\nScanning page 3\nscanimage: sane_read: Document feeder jammed\n'; } >&2
    exit 6
    ;;
  *)
    printf 'scanimage: unknown scenario %s\n' "$scenario" >&2
    exit 2
    ;;
esac
exit 0

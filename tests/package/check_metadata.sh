#!/usr/bin/env bash
# The desktop's files as the desktop's own tools read them: the entry with
# desktop-file-validate, the AppStream metadata with appstreamcli (offline);
# the metadata's newest release is the version being built, and its licence
# the program's.
#   check_metadata.sh DATA_DIR VERSION
set -euo pipefail
dir=$1 version=$2
id=io.glowbeat.Glowbeat
status=0

desktop-file-validate "$dir/$id.desktop" || { echo "$id.desktop is not a valid desktop entry" >&2; status=1; }
appstreamcli validate --no-net --explain "$dir/$id.metainfo.xml" ||
  { echo "$id.metainfo.xml is not valid AppStream metadata" >&2; status=1; }

# Releases are listed newest first.
newest=$(grep -o '<release [^>]*version="[^"]*"' "$dir/$id.metainfo.xml" | head -1 | sed 's/.*version="\([^"]*\)"/\1/')
if [ "$newest" != "$version" ]; then
  echo "$id.metainfo.xml names release '$newest' first, but this is version $version" >&2
  status=1
fi

# Glowbeat links FFTW and Debian's FFmpeg, GPL both: it is GPL-3.0-or-later,
# and software centres show this field as its licence.
license=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$dir/$id.metainfo.xml")
if [ "$license" != GPL-3.0-or-later ]; then
  echo "$id.metainfo.xml gives the project's licence as '$license', not GPL-3.0-or-later" >&2
  status=1
fi
exit $status

#!/usr/bin/env bash
# Output throughput: SIZE bytes (1G by default) from one entry, copied to
# /dev/null through tarnwick, against the same command piped through cat.
# The second pair adds the line-end conversion of bash jobs on text lines.
source "$(dirname "$0")/common.sh"
size=${SIZE:-1G}
line='a line of build output, roughly as long as the lines compilers print'
cat >"$work/tarnwick.yml" <<YML
raw:
  shell: {type: custom, bootCommand: [bash, -c]}
  script:
    - head -c $size /dev/zero
converted:
  shell: {type: bash, bootCommand: [bash, -c]}
  script:
    - yes '$line' | head -c $size
YML
compare output 1.10 \
    "$tw -f $work/tarnwick.yml raw" \
    "head -c $size /dev/zero | cat"
compare output_crlf 1.5 \
    "$tw -f $work/tarnwick.yml converted" \
    "yes '$line' | head -c $size | cat"

#!/usr/bin/env bash
# Validates our LV2 description against the LV2 core and extension bundles and their
# schemas, as strict hosts and lv2lint-style tools read it. Passes only when the
# validator finds no error at all.
set -euo pipefail
validator=$1 bundle=$2
lv2_dir=${LV2_BUNDLE_DIR:-/usr/lib/lv2}
bundles=()
for b in atom buf-size core data-access event instance-access log midi options parameters patch \
         port-groups port-props presets resize-port schemas state time ui units urid worker; do
  [[ -d "$lv2_dir/$b.lv2" ]] || { echo "missing LV2 bundle $lv2_dir/$b.lv2" >&2; exit 1; }
  while IFS= read -r f; do bundles+=("$f"); done < <(find "$lv2_dir/$b.lv2" -name '*.ttl' | sort)
done
out=$("$validator" "${bundles[@]}" "$bundle"/manifest.ttl "$bundle"/dsp.ttl "$bundle"/ui.ttl 2>&1) || true
summary=$(grep -E '^Found [0-9]+ errors' <<<"$out" || true)
echo "${summary:-no summary from the validator}"
if [[ "$summary" != "Found 0 errors"* ]]; then
  grep -A4 '^error' <<<"$out" | head -n 60 >&2
  exit 1
fi

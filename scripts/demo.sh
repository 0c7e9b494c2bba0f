#!/usr/bin/env bash
# The demo: builds tvginst and tvgpub, installs a small demo product, publishes a signed update for it
# with tvgpub, serves the update with nginx on 127.0.0.1, runs tvginst six times (the update, a run with
# nothing left to do, a run against a damaged archive, a run against a replayed older redirection
# document, a genuine document swapped in from another place, one of another product), then rotates the
# policy key once (root 2) and runs it twice more (the republished update, a document signed with the
# revoked key), then publishes a daily signature database twice, the second day as a delta
# against the first, and prints what happened: the signature check, the serials recorded in the agent's state
# file, the root it holds, and the refusals.
#
#   bash scripts/demo.sh [OUT_FOLDER]        (default: ./demo-out)
#
# The product is installed at the agent's default product folder "/Applications/Tarvex/Tarvex Guard V1":
# files delivered "by version" (update type 1) are checked against the install manifest found from the
# agent's work folder upward, which is the manifest at that default place. The demo runs as root (it
# asks sudo when it is not) in a private mount namespace where "/Applications" is a tmpfs of its own
# (scripts/private-applications.sh): the machine's "/Applications" is never created or touched. At the
# end the product is copied to OUT_FOLDER/installed-product. Everything else it makes (product staging,
# publisher files, the published update, nginx's configuration and logs, the report) stays in OUT_FOLDER.
#
# Environment: TVG_DEMO_BUILD_DIR (default ./build) to use another build tree, TVG_DEMO_SKIP_SETUP=1 to
# skip installing packages, TVG_DEMO_SKIP_BUILD=1 to use the build tree as it is.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$PWD/demo-out}")
build=$(realpath -m "${TVG_DEMO_BUILD_DIR:-$repo/build}")
product="/Applications/Tarvex/Tarvex Guard V1"

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: a private /Applications needs root; running again through sudo"
  exec sudo --preserve-env=TVG_DEMO_BUILD_DIR,TVG_DEMO_SKIP_SETUP,TVG_DEMO_SKIP_BUILD bash "$0" "$out"
fi
if [ "${TVG_PRIVATE_APPLICATIONS:-0}" != 1 ]; then
  exec bash "$(dirname "$0")/private-applications.sh" bash "$0" "$out"
fi

cd "$repo"
if [ "${TVG_DEMO_SKIP_SETUP:-0}" != 1 ]; then bash scripts/setup-deps.sh; fi
if [ "${TVG_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build"
  cmake --build "$build" -j "$(nproc)" --target tvginst tvgpub
fi
bin="$build/bin"
for f in tvginst tvgpub tvgsign libtvcf_osx_u.dylib; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f is missing: build first" >&2; exit 1; }
done
tvgpub() { "$bin/tvgpub" --quiet "$@"; }

rm -rf "$out"
mkdir -p "$out"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$out/installed-product"
  if [ -d "$product" ]; then cp -a "$product" "$out/installed-product"; fi
}
trap cleanup EXIT

log="$out/scripts.log"      # every script line of the policy appends one line here
report="$out/report.txt"
: >"$log"

# --- 1. The installed product, version 1.0 -------------------------------------------------------
mkdir -p "$product/bin" "$product/etc" "$product/cache"
cp "$bin/tvginst" "$bin/libtvcf_osx_u.dylib" "$product/"
cp /usr/lib/p7zip/7z.so "$product/7z.so"
printf '#!/bin/sh\necho "demo scanner 1.0"\n' >"$product/bin/scanner"
chmod +x "$product/bin/scanner"
printf 'signature set 2026-01\nEICAR-TEST\n' >"$product/etc/signatures.db"
echo "stale cache" >"$product/cache/old.tmp"
tvgpub manifest "$product" --set bin/scanner=1.0.0.0 >/dev/null

# --- 2. The publisher: the next product version, its manifest, the description -----------------
pub="$out/publisher"
next="$pub/next-product"            # the product as it should be after the update
mkdir -p "$next/bin" "$next/etc"
cp "$product/tvginst" "$product/libtvcf_osx_u.dylib" "$product/7z.so" "$next/"
printf '#!/bin/sh\necho "demo scanner 1.1"\n' >"$next/bin/scanner"
chmod +x "$next/bin/scanner"
printf 'signature set 2026-02\nEICAR-TEST\nDEMO-NEW-SIGNATURE\n' >"$next/etc/signatures.db"
echo "status: delivered on every run" >"$next/etc/status.txt"
printf 'extra rules, delivered through a redirection document\n' >"$next/etc/extras.txt"
# The new manifest vouches for the new scanner (version 1.1.0.0); it is delivered by the first
# service, so the agent checks the scanner of the second service against it.
tvgpub manifest "$next" --set bin/scanner=1.1.0.0 --manifest-version 1.1.0.0 >/dev/null

cat >"$pub/update.xml" <<EOF
<oqUpdate>
  <onEnter><script>echo "policy onEnter: run begins" &gt;&gt; $log</script></onEnter>
  <service name="manifest">
    <onEnter><script>echo "service manifest onEnter" &gt;&gt; $log</script></onEnter>
    <file name="tvginfo.oqc" payload="next-product/tvginfo.oqc">
      <version>1.1.0.0</version>
      <destination>$product/tvginfo.oqc</destination>
      <updateType>2</updateType>
    </file>
    <onLeave><script>echo "service manifest onLeave" &gt;&gt; $log</script></onLeave>
  </service>
  <service name="engine">
    <onEnter><script>echo "service engine onEnter" &gt;&gt; $log</script></onEnter>
    <file name="scanner" payload="next-product/bin/scanner">
      <onEnter><script>echo "file scanner onEnter: installing version 1.1.0.0" &gt;&gt; $log</script></onEnter>
      <version>1.1.0.0</version>
      <destination>$product/bin/scanner</destination>
      <updateType>1</updateType>
      <onLeave><script>echo "file scanner onLeave: \$('$product/bin/scanner')" &gt;&gt; $log</script></onLeave>
    </file>
    <file name="signatures" payload="next-product/etc/signatures.db">
      <destination>$product/etc/signatures.db</destination>
      <updateType>2</updateType>
    </file>
    <file name="status" payload="next-product/etc/status.txt">
      <destination>$product/etc/status.txt</destination>
      <updateType>3</updateType>
    </file>
    <fileRedirection name="extras.oqc">
      <file name="extras" payload="next-product/etc/extras.txt">
        <destination>$product/etc/extras.txt</destination>
        <updateType>2</updateType>
      </file>
    </fileRedirection>
    <onLeave><script>\$del\$ $product/cache</script></onLeave>
  </service>
  <onLeave><script>echo "policy onLeave: run ends" &gt;&gt; $log</script></onLeave>
</oqUpdate>
EOF

# --- 3. nginx on a free loopback port, its files in OUT_FOLDER/nginx --------------------------------
mkdir -p "$out/nginx/temp"
start_nginx() {
  local port=$1
  cat >"$out/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
user root;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 64; }
http {
  default_type application/octet-stream;
  client_body_temp_path $out/nginx/temp/body;
  proxy_temp_path $out/nginx/temp/proxy;
  fastcgi_temp_path $out/nginx/temp/fastcgi;
  uwsgi_temp_path $out/nginx/temp/uwsgi;
  scgi_temp_path $out/nginx/temp/scgi;
  log_format demo '\$request_method \$uri \$status \$body_bytes_sent';
  access_log $out/nginx/access.log demo;
  server {
    listen 127.0.0.1:$port;
    root $out/published;
  }
}
EOF
  /usr/sbin/nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" 2>>"$out/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi  # taken
  mkdir -p "$out/published"
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "demo: nginx did not start (see $out/nginx/error.log)" >&2; exit 1; }
url="http://127.0.0.1:$port/"

# --- 4. Publish and check ----------------------------------------------------------------------------
# Every sealed document is signed with the build's policy key (the development key here). An earlier
# publication (serial 100) is kept aside to replay later; the update the agent runs has serial 200.
expires=$(date -u -d '+90 days' +%Y-%m-%dT%H:%M:%SZ)
tvgpub publish "$pub/update.xml" "$out/published-old" --update-url "$url" --serial 100 \
  --expires "$expires" --force >/dev/null
tvgpub publish "$pub/update.xml" "$out/published" --update-url "$url" --serial 200 \
  --expires "$expires" --force >"$out/publish.txt"
tvgpub verify "$out/published" >"$out/verify.txt"
# The same update with its redirection under another name: genuine documents to swap in later.
sed 's/<fileRedirection name="extras.oqc">/<fileRedirection name="other.oqc">/' "$pub/update.xml" >"$pub/swap.xml"
tvgpub publish "$pub/swap.xml" "$out/published-swap" --update-url "$url" --serial 200 \
  --expires "$expires" --force >/dev/null
cp "$out/published/tvginst.oqc.7z" "$out/published/tvginst.oqc.7z.sig" "$product/"

# --- 5. Run the agent and report -----------------------------------------------------------------------
files=("tvginfo.oqc:2" "bin/scanner:1" "etc/signatures.db:2" "etc/status.txt:3" "etc/extras.txt:2")
digest() { if [ -f "$product/$1" ]; then sha256sum "$product/$1" | cut -c1-16; else echo "(absent)"; fi; }
scanner_version() {
  tvgpub manifest --show "$product/tvginfo.oqc" 2>/dev/null | awk '$3 == "bin/scanner" { print $1 }'
}
inode() { stat -c %i "$product/$1" 2>/dev/null || echo none; }
declare -A before before_inode
snapshot() {
  for entry in "${files[@]}"; do
    before[${entry%%:*}]=$(digest "${entry%%:*}")
    before_inode[${entry%%:*}]=$(inode "${entry%%:*}")
  done
}

run_agent() {
  local title=$1
  snapshot
  local had_cache=0; [ -d "$product/cache" ] && had_cache=1
  local version_before; version_before=$(scanner_version)
  local fetched_before; fetched_before=$(wc -l <"$out/nginx/access.log")
  : >"$log"
  rm -f "$product/tvgerr.oqt"
  "$product/tvginst"
  sleep 1   # script lines run in the background; let them finish writing
  {
    echo "-- $title --"
    printf '%-20s %-5s %-19s %-19s %s\n' "file" "type" "sha256 before" "sha256 after" "result"
    for entry in "${files[@]}"; do
      local name=${entry%%:*} type=${entry##*:} after result
      after=$(digest "$name")
      if [ "${before[$name]}" != "$after" ]; then
        result="updated"
      elif [ "${before_inode[$name]}" != "$(inode "$name")" ]; then
        result="replaced by the same content (type 3: always)"
      else
        result="unchanged"
      fi
      printf '%-20s %-5s %-19s %-19s %s\n' "$name" "$type" "${before[$name]}" "$after" "$result"
    done
    echo "scanner version in the manifest: $version_before -> $(scanner_version)"
    echo "archives fetched from nginx:"
    tail -n +"$((fetched_before + 1))" "$out/nginx/access.log" |
      awk '$1 == "GET" && $3 == 200 && $2 !~ /^\/lists\// { print "  " $2 }'
    echo "redirection documents fetched from nginx:"
    tail -n +"$((fetched_before + 1))" "$out/nginx/access.log" |
      awk '$1 == "GET" && $3 == 200 && $2 ~ /^\/lists\// { print "  " $2 }'
    echo "script lines run:"
    sed 's/^/  /' "$log"
    if [ "$had_cache" = 1 ] && [ ! -d "$product/cache" ]; then echo "  \$del\$ removed $product/cache"; fi
    echo "error log:"
    tvgpub log "$product" | sed 's/^/  /' || true   # exit status 1: a failure on record
    echo "serials recorded in tvgstate.oqc (recorded as each document is accepted):"
    if [ -f "$product/tvgstate.oqc" ]; then
      tvgpub unseal "$product/tvgstate.oqc" "$out/tvgstate.txt" && tail -n +2 "$out/tvgstate.txt" | sed 's/^/  /'
    else
      echo "  (no state file)"
    fi
    echo
  } | tee -a "$report"
}

{
  echo "== tvginst demo =="
  echo "product:   $product (copied to $out/installed-product at the end)"
  if grep -q ' /Applications .* - tmpfs tvg-applications ' /proc/self/mountinfo; then
    echo "           in a private /Applications (a tmpfs of this demo's own mount namespace)"
  fi
  echo "update:    $out/published, served by nginx at $url"
  echo "published: $(head -1 "$out/publish.txt")"
  echo "verified:  $(tail -1 "$out/verify.txt")"
  echo "signature check (tvgpub verify, against the build's trusted policy key):"
  grep -E '^ok   (policy|redirection) ' "$out/verify.txt" | sed 's/^/  /'
  echo
} | tee "$report"
run_agent "first run: installs the update"
run_agent "second run: nothing left to do but the type 3 file"

# --- 6. A damaged archive on the server: tvgpub verify and the agent both refuse it ------------------
printf 'x' >>"$out/published/pkg/engine/status.7z"
if tvgpub verify "$out/published" >"$out/verify-damaged.txt"; then
  echo "demo: tvgpub verify did not notice the damaged archive" >&2
  exit 1
fi
{
  echo "== one byte appended to pkg/engine/status.7z on the server =="
  echo "tvgpub verify: $(grep '^FAIL' "$out/verify-damaged.txt" | head -1)"
  echo
} | tee -a "$report"
run_agent "third run: the agent refuses the damaged archive and logs why"
truncate -s -1 "$out/published/pkg/engine/status.7z"   # the archive whole again

# --- 7. A replayed older redirection document: validly signed, but serial 100 < 200 -----------------
cp "$out/published/lists/extras.oqc.7z" "$out/published/lists/extras.oqc.7z.sig" "$out/"
cp "$out/published-old/lists/extras.oqc.7z" "$out/published-old/lists/extras.oqc.7z.sig" "$out/published/lists/"
{
  echo "== the server replays lists/extras.oqc.7z of the earlier publication (serial 100) =="
  echo
} | tee -a "$report"
run_agent "fourth run: the agent refuses the replayed older redirection document"

# --- 8. A genuine document swapped in from another place: signed for lists/other.oqc.7z ---------------
cp "$out/published-swap/lists/other.oqc.7z" "$out/published/lists/extras.oqc.7z"
cp "$out/published-swap/lists/other.oqc.7z.sig" "$out/published/lists/extras.oqc.7z.sig"
{
  echo "== the server serves the genuine redirection signed for lists/other.oqc.7z at lists/extras.oqc.7z =="
  echo
} | tee -a "$report"
run_agent "fifth run: the agent refuses the swapped redirection document"

# --- 9. A genuine document of another product of the same publisher (same key) -------------------------
cp "$out/extras.oqc.7z" "$out/published/lists/extras.oqc.7z"
tvgpub sign-policy --product other-product --place lists/extras.oqc.7z "$out/published/lists/extras.oqc.7z" >/dev/null
{
  echo "== the server serves a redirection the publisher signed for its product other-product =="
  echo
} | tee -a "$report"
run_agent "sixth run: the agent refuses the other product's document"

# --- 10. A rotation: root 2 replaces the policy key, and the old key's documents are refused --------------
# The publisher makes a new root key and a new policy key; root 2 names them instead of the build's key and
# is signed by the old root key (root 1 asks for it) and the new one (root 2 asks for its own).
cp "$out/extras.oqc.7z" "$out/extras.oqc.7z.sig" "$out/published/lists/"   # the genuine redirection again
old_key="$build/dev-keys/policy-signing.pem"
mkdir -p "$pub/keys" "$pub/roots"
openssl genpkey -algorithm ED25519 -out "$pub/keys/root-2.pem" 2>/dev/null
openssl genpkey -algorithm ED25519 -out "$pub/keys/policy-2.pem" 2>/dev/null
tvgpub root builtin "$pub/roots/1.root"
tvgpub root next "$pub/roots/1.root" "$pub/roots/2.root" >/dev/null
tvgpub root add-key "$pub/roots/2.root" root "$pub/keys/root-2.pem"
tvgpub root remove-key "$pub/roots/2.root" root "$old_key"
tvgpub root add-key "$pub/roots/2.root" policy "$pub/keys/policy-2.pem"
tvgpub root remove-key "$pub/roots/2.root" policy "$old_key"
tvgpub root sign "$pub/roots/2.root" --key "$old_key" --key "$pub/keys/root-2.pem" >/dev/null
tvgpub root verify "$pub/roots" >"$out/root-verify.txt"
# Republished under the new key with the chain (serial 300); a forger holding the old key signs a
# redirection with an even higher serial (400).
tvgpub publish "$pub/update.xml" "$out/published-rotated" --update-url "$url" --serial 300 \
  --expires "$expires" --roots "$pub/roots" --policy-key "$pub/keys/policy-2.pem" --force >/dev/null
tvgpub verify "$out/published-rotated" >"$out/verify-rotated.txt"
tvgpub publish "$pub/update.xml" "$out/published-forged" --update-url "$url" --serial 400 \
  --expires "$expires" --policy-key "$old_key" --force >/dev/null 2>&1
cp -a "$out/published-rotated/." "$out/published/"
{
  echo "== root 2 replaces the policy key; the update is republished under the new key (serial 300) =="
  echo "tvgpub root verify:"
  sed 's/^/  /' "$out/root-verify.txt"
  echo "tvgpub verify: $(grep '^ok   root ' "$out/verify-rotated.txt" | cut -c6-)"
  echo
} | tee -a "$report"
run_agent "seventh run: the agent walks root 2 and takes the policy republished under the new key"
echo "  root the agent holds: version $(tvgpub unseal "$product/tvgroot.oqc" - | awk '$1 == "version" { print $2 }')" |
  tee -a "$report"
cp "$out/published-forged/lists/extras.oqc.7z" "$out/published-forged/lists/extras.oqc.7z.sig" "$out/published/lists/"
{
  echo
  echo "== the server serves a redirection signed with the old policy key (serial 400) =="
  echo
} | tee -a "$report"
run_agent "eighth run: the agent refuses the document signed with the revoked key"

# --- 11. A daily signature database: the next day's update by delta ----------------------------------
# About 12 MiB of records (id, name, byte pattern); the next day rewrites the pattern of one record in a
# hundred. Day 1 is published (serial 500) and installed from its full archive; day 2 (serial 600) is
# published with --delta-from day 1, and the agent, holding day 1, fetches the delta instead.
db_records() {  # seed; the records on standard output
  awk -v seed="$1" 'BEGIN {
    srand(seed); split("Trojan Worm Adware Backdoor Exploit Ransom Spyware PUA", family, " ")
    for (i = 0; i < 120000; i++) {
      printf "%07d;%s.Generic.%05x;", i, family[1 + int(rand() * 8)], int(rand() * 1048575)
      for (j = 0; j < 32; j++) printf "%02x", int(rand() * 256)
      printf "\n"
    }
  }'
}
db_next_day() {  # seed; rewrites the pattern of one record in a hundred of standard input
  awk -v seed="$1" 'BEGIN { srand(seed) } {
    if (rand() < 0.01) {
      sub(/;[0-9a-f]*$/, ";")
      for (j = 0; j < 32; j++) $0 = $0 sprintf("%02x", int(rand() * 256))
    }
    print
  }'
}
db_run() {
  local title=$1 fetched_before
  fetched_before=$(wc -l <"$out/nginx/access.log")
  rm -f "$product/tvgerr.oqt"
  "$product/tvginst" 2>"$out/agent-stderr.txt" || true
  sleep 1
  {
    echo "-- $title --"
    echo "the agent said:"
    sed 's/^/  /' "$out/agent-stderr.txt"
    echo "fetched from nginx (path, bytes):"
    tail -n +"$((fetched_before + 1))" "$out/nginx/access.log" |
      awk '$1 == "GET" && $3 == 200 { print "  " $2 " " $4; total += $4 } END { print "  total " total " bytes" }'
    echo "etc/daily.db now: $(digest etc/daily.db)"
    echo
  } | tee -a "$report"
}
mkdir -p "$pub/db"
db_records 7 >"$pub/db/day1.db"
db_next_day 8 <"$pub/db/day1.db" >"$pub/db/day2.db"
cat >"$pub/db.xml" <<EOF
<oqUpdate>
  <service name="database">
    <file name="daily" payload="db/today.db">
      <destination>$product/etc/daily.db</destination>
      <updateType>2</updateType>
    </file>
  </service>
</oqUpdate>
EOF
# Each day's publication is served below /db/ (the update above stays as it was).
serve_db() {
  rm -rf "$out/published/db"
  cp -a "$1" "$out/published/db"
  cp "$1/tvginst.oqc.7z" "$1/tvginst.oqc.7z.sig" "$product/"
}
cp "$pub/db/day1.db" "$pub/db/today.db"
tvgpub publish "$pub/db.xml" "$out/db-day1" --update-url "${url}db/" --serial 500 --expires "$expires" \
  --roots "$pub/roots" --policy-key "$pub/keys/policy-2.pem" \
  --force >/dev/null
serve_db "$out/db-day1"
{
  echo "== a daily signature database: $(stat -c %s "$pub/db/day1.db") bytes, $(wc -l <"$pub/db/day1.db") records =="
  echo "day 1 ($(sha256sum "$pub/db/day1.db" | cut -c1-16)) published without deltas, serial 500"
  echo
} | tee -a "$report"
db_run "ninth run: day 1 installed from its full archive"

cp "$pub/db/day2.db" "$pub/db/today.db"
tvgpub publish "$pub/db.xml" "$out/db-day2" --update-url "${url}db/" --serial 600 --expires "$expires" --force \
  --roots "$pub/roots" --policy-key "$pub/keys/policy-2.pem" \
  --delta-from "$out/db-day1" >"$out/publish-day2.txt"
tvgpub verify "$out/db-day2" >"$out/verify-day2.txt"
tvgpub plan "$product" "$out/db-day2" >"$out/plan-day2.txt"
serve_db "$out/db-day2"
changed=$(diff "$pub/db/day1.db" "$pub/db/day2.db" | grep -c '^>' || true)
{
  echo "day 2 ($(sha256sum "$pub/db/day2.db" | cut -c1-16)): $changed records changed, published with --delta-from day 1, serial 600"
  echo "tvgpub publish: $(grep 'delta(s)' "$out/publish-day2.txt")"
  echo "tvgpub verify:"
  grep 'delta from' "$out/verify-day2.txt" | sed 's/^/  /'
  echo "tvgpub plan:"
  grep -A1 '  install ' "$out/plan-day2.txt" | sed 's/^/  /'
  echo
} | tee -a "$report"
db_run "tenth run: day 2 rebuilt from the delta against the installed day 1"
full=$(stat -c %s "$out/db-day2/pkg/database/daily.7z")
delta=$(find "$out/db-day2/deltas" -name '*.zst' -printf '%s\n' | head -1)
echo "bytes saved: the delta is $delta bytes where the full archive is $full: $((full - delta)) bytes" \
  "($((100 * (full - delta) / full)) %) not sent" | tee -a "$report"
echo

echo "demo files: $out (report: $report)"

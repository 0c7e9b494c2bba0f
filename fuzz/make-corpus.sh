#!/usr/bin/env bash
# Writes the seed corpora under fuzz/corpus/: small real inputs of each surface. Sealed files and
# archives use the development settings (cmake/TvgSettings.cmake), which the fuzz build uses too.
# The regression inputs (corpus/*/regression-*) and the publish descriptions (corpus/description, the
# documented example with its payload named payload.bin) are kept by hand and not touched here.
#
#   bash fuzz/make-corpus.sh BUILD_DIR      (a configured build with bin/tvgsign and dev-keys/)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: make-corpus.sh BUILD_DIR}")
corpus="$here/corpus"
key=5476672d6465762d7365616c2d6b65792d6e6f742d666f722d73686970212121
iv=7476672d6465762d7365616c2d69762e
password=tvg-dev-archive-password26
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seed() { mkdir -p "$corpus/$1"; printf '%s' "$3" >"$corpus/$1/$2"; }
# Binary seeds: the third argument is a printf format (\xHH escapes, %% for %).
binary() { mkdir -p "$corpus/$1"; printf "$3" >"$corpus/$1/$2"; }
seal() { openssl enc -aria-256-cbc -K "$key" -iv "$iv" -in "$1" -out "$2"; }

manifest='<?xml version="1.0" ?>
<policy>
    <version>0001.0002.0000.0000</version>
    <files_info>
        <directory_info path="Contents/MacOS" name="bin">
            <file_info name="tvginst" hash="9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08" version="0001.0000.0000.0003" />
            <file_info name="/tool" hash="60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752" sub_hash="fd61a03af4f77d870fc21e05e7e80678095c92d808cfb3b5c279ee04c74aca13" version="0002.0000.0000.0000" />
        </directory_info>
        <directory_info path="/">
            <file_info name="7z.so" hash="2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae" version="16.2.0.0" />
        </directory_info>
    </files_info>
</policy>
'
policy='<?xml version="1.0"?>
<oqUpdate>
  <policy>
    <updateUrl>http://127.0.0.1:8080/updates/</updateUrl>
    <follow>true</follow>
    <hash>1</hash>
  </policy>
  <onEnter><script>echo run &gt;&gt; /tmp/tvg.log</script></onEnter>
  <service name="engine">
    <onEnter><script>$del$ $loghome$/cache</script></onEnter>
    <file name="scanner" payload="bin/scanner">
      <source>pkg/engine/scanner.7z</source>
      <version>1.1.0.0</version>
      <hash>9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08</hash>
      <size>1024</size>
      <destination>/Applications/Tarvex/Tarvex Guard V1/bin/scanner</destination>
      <updateType>1</updateType>
      <onLeave><script>$verifyexec$ /Applications/Tarvex/Tarvex Guard V1/bin/scanner</script></onLeave>
    </file>
    <file name="signatures"><source>/pkg/engine/sig-$kernel$.7z</source><destination>$loghome$/sig.db</destination><updateType>2</updateType></file>
  </service>
  <customer>
    <policy><updateUrl>file:///srv/updates</updateUrl></policy>
    <service name="extra"><file name="x"><source>x.7z</source><destination>/tmp/x</destination><updateType>3</updateType></file></service>
  </customer>
  <onLeave><script>$updaterestart$</script></onLeave>
</oqUpdate>
'
redirection='<?xml version="1.0"?>
<fileRedirection>
  <file name="db1"><source>pkg/db/db1.7z</source><version>2.0.0.1</version><destination>/opt/db/db1</destination><updateType>2</updateType></file>
  <!-- a second entry -->
  <file name="db2"><source>http://127.0.0.1/pkg/db2.7z</source><destination>$loghome$/db2</destination><updateType>3</updateType></file>
</fileRedirection>
'
seed markup manifest.xml "$manifest"
seed markup policy.xml "$policy"
seed markup constructs.xml '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<!DOCTYPE r>
<r a="1" b='"'"'two'"'"'><!-- comment --><![CDATA[<raw> & ]]>t&amp;x&#233;&#x20AC;<e/><?pi data?></r>'
seed markup utf8.xml $'\xEF\xBB\xBF<r n="\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80">\xE6\x97\xA5\xE6\x9C\xAC</r>'
seed policy policy.xml "$policy"
seed policy minimal.xml '<oqUpdate><policy><updateUrl>u</updateUrl></policy><service name="s"><file name="f"><source>a.7z</source><destination>/tmp/f</destination><updateType>2</updateType></file></service></oqUpdate>'
seed redirection redirection.xml "$redirection"
seed manifest tvginfo.xml "$manifest"
seed manifest mirror.xml '<policy><version>1</version><files_info><directory_info path=""><file_info name="tvginst" hash="00"/></directory_info><directory_info path="Contents/MacOS"><file_info name="tool" hash="00" version="1.0.0.9"/></directory_info></files_info></policy>'

printf '%s' "$manifest" >"$tmp/m.xml" && seal "$tmp/m.xml" "$corpus/unseal/manifest.oqc"
printf 'x' >"$tmp/x" && seal "$tmp/x" "$corpus/unseal/one-byte.oqc"
head -c 32 /dev/zero >"$tmp/z" && seal "$tmp/z" "$corpus/unseal/two-blocks.oqc"

seed http_header ok.txt $'HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Tue, 15 Dec 2026 07:00:00 GMT\r\nContent-Type: application/octet-stream\r\nContent-Length: 1024\r\nLast-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\nConnection: keep-alive\r\nETag: "6576-400"\r\nAccept-Ranges: bytes\r\n\r\n'
seed http_header redirect.txt $'HTTP/1.1 301 Moved Permanently\r\nServer: nginx\r\nLocation: http://127.0.0.1:8080/pkg/\r\nContent-Length: 0\r\n\r\nHTTP/1.1 404 Not Found\r\nServer: nginx\r\nContent-Encoding: gzip\r\nRetry-After: 120\r\nWWW-Authenticate: Basic realm="x"\r\n\r\n'
seed http_header http2.txt $'HTTP/2 200 \r\ncontent-type: text/xml\r\nvary: Accept-Encoding\r\n\r\n'

binary strings text.bin 'Tarvex Guard V1/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\\x1.2.3.4\\xABCDEFabcdef0123\xFF\xFF\xFF\x7F\x00\x00\x00\x10'
binary strings numbers.bin '  -2147483648\\x0x7fffffff\\x12.5e3 0b101\x01\x02\x03\x04\x05\x06\x07\x08'
binary strings version.bin '0001.0002.0003.0004\\x.\\x\x41\x00\x00\x00\xE9\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'

seed datetime text.bin '2026-12-15 07:23:30'
binary datetime leap.bin '2024-02-29T23:59:59\x40\xe3\x8f\x40\x00\x00\x00\x00%%Y-%%m-%%d %%H:%%M:%%S %%A %%B %%j'
seed datetime out-of-range.bin '1969-13-32 25:61:61'

mkdir -p "$tmp/a/sub" && printf 'payload' >"$tmp/a/file.txt" && printf 'deeper' >"$tmp/a/sub/inner.bin"
(cd "$tmp/a" && 7z a -bd -p"$password" "$tmp/p.7z" file.txt sub >/dev/null && 7z a -bd -mhe=on -p"$password" "$tmp/h.7z" file.txt >/dev/null \
  && 7z a -bd "$tmp/plain.7z" file.txt >/dev/null && 7z a -bd -tzip -p"$password" "$tmp/p.zip" file.txt sub >/dev/null \
  && 7z a -bd -tzip "$tmp/plain.zip" file.txt >/dev/null)
for f in p h plain; do { printf '\x00'; cat "$tmp/$f.7z"; } >"$corpus/archive/$f.7z.bin"; done
for f in p plain; do { printf '\x01'; cat "$tmp/$f.zip"; } >"$corpus/archive/$f.zip.bin"; done

for mode in 0 1 2 3; do head -c 300 /dev/urandom >"$corpus/rsa/mode$mode.bin"; printf "\\x0$mode" | dd of="$corpus/rsa/mode$mode.bin" bs=1 count=1 conv=notrunc status=none; done
head -c 600 /dev/urandom >"$corpus/bignum/random.bin"
printf '\x10\x10\x10\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x00\x00\x05' >"$corpus/bignum/small.bin"

printf 'ELF-like content of a small library' >"$tmp/lib"
"$build/bin/tvgsign" --key "$build/dev-keys/module-signing.pem" --team TVGDEV0001 "$tmp/lib" >/dev/null
cp "$tmp/lib" "$corpus/signature_block/signed.bin"

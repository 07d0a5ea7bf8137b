#!/usr/bin/env bash
# Drives zarn_tool_probe's fetch_url against an HTTPS file server on 127.0.0.1 whose throwaway
# certificate only --ca-file makes trusted. Arguments: the probe binary, this testdata folder.
set -euo pipefail
probe=$1
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir "$work/www"
printf '<h1>Hi</h1>\n<ul><li>a</li></ul>' > "$work/www/page.html"
(cd "$work/www" && exec timeout 60 openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" \
  -key "$work/key.pem" -WWW > "$work/server.out" 2>&1) &
server_pid=$!

port=
for _ in $(seq 100); do
  port=$(grep -o 'ACCEPT 127\.0\.0\.1:[0-9]*' "$work/server.out" | cut -d: -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the test server did not start: $(cat "$work/server.out")"

out=$("$probe" --root "$work" --ca-file "$work/cert.pem" fetch_url "{\"url\":\"http://127.0.0.1:$port/page.html\"}")
[ "$out" = '{"content":"# Hi\n\n- a\n\n(9 chars)","images":[],"is_error":false}' ] || fail "trusted: $out"

out=$("$probe" --root "$work" fetch_url "{\"url\":\"127.0.0.1:$port/page.html\"}")
case "$out" in
  "tool execution failed: failed to fetch 'https://127.0.0.1:$port/page.html': "*) ;;
  *) fail "system store: $out" ;;
esac
echo ok

#!/usr/bin/env bash
# The system's main job on an embedded default: builds what exists and runs it in a private root.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH"

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

# A small CA with an OCSP responder, the service, the provider registered with the revocation
# dispatcher, and one good and one revoked certificate checked through CertVerifyRevocation.
build=$PWD/build/release
root=$(mktemp -d /tmp/stellwick-demo-XXXXXX)
chmod 0755 "$root"
export STELLWICK_ROOT=$root
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
echo "Private root: $root"

ca=$root/ca
mkdir -p "$ca"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$ca/ext.cnf" <<CNF
[leaf]
basicConstraints = CA:FALSE
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = OCSP;URI:http://127.0.0.1:$port/
[responder]
basicConstraints = CA:FALSE
extendedKeyUsage = OCSPSigning
noCheck = ignored
CNF
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Demo Root/O=Stellwick Demo" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$ca/ca.key" -out "$ca/ca.crt" 2>/dev/null
issue() {  # name serial section
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1/O=Stellwick Demo" \
    -keyout "$ca/$1.key" -out "$ca/$1.csr" 2>/dev/null
  openssl x509 -req -in "$ca/$1.csr" -CA "$ca/ca.crt" -CAkey "$ca/ca.key" -set_serial "0x$2" \
    -days 365 -extfile "$ca/ext.cnf" -extensions "$3" -out "$ca/$1.crt" 2>/dev/null
}
issue good 1001 leaf
issue revoked 1002 leaf
issue responder 1003 responder
expiry=$(date -u -d '+1 year' +%y%m%d%H%M%SZ)
revoked_at=$(date -u +%y%m%d%H%M%SZ)
printf 'V\t%s\t\t1001\tunknown\t/CN=good/O=Stellwick Demo\n' "$expiry" >"$ca/index.txt"
printf 'R\t%s\t%s,keyCompromise\t1002\tunknown\t/CN=revoked/O=Stellwick Demo\n' \
  "$expiry" "$revoked_at" >>"$ca/index.txt"
printf 'V\t%s\t\t1003\tunknown\t/CN=responder/O=Stellwick Demo\n' "$expiry" >>"$ca/index.txt"

# The machine trusts the CA: its Root store holds the certificate, named by its thumbprint.
store=$root/etc/stellwick/certstores/Root
mkdir -p "$store"
thumbprint=$(openssl x509 -in "$ca/ca.crt" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
openssl x509 -in "$ca/ca.crt" -outform DER -out "$store/$thumbprint.cer"

openssl ocsp -index "$ca/index.txt" -CA "$ca/ca.crt" -rsigner "$ca/responder.crt" \
  -rkey "$ca/responder.key" -port "$port" >"$root/ocsp-responder.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "Waiting for OCSP client connections" "$root/ocsp-responder.log" 2>/dev/null && break
  sleep 0.1
done

# The provider in a root-owned install folder, registered first with the dispatcher.
install=$root/opt/stellwick
mkdir -p "$install"
install -m 0755 "$build/provider/stellcapi/libstellcapi.so" "$install/"
"$build/tools/stwreg/stwreg" add 'HKLM\Software\Tallowmere\Quorvane' /v InstallPath /d "$install" \
  >/dev/null
"$build/tools/stwreg/stwreg" add \
  'HKLM\SYSTEM\CurrentControlSet\Control\Cryptography\OID\EncodingType 1\CertDllVerifyRevocation\DEFAULT' \
  /v Dll /t REG_MULTI_SZ /d stellcapi.dll >/dev/null

# The service, in the part a service manager plays: it reports RUNNING in the state file.
mkdir -p "$root/dev"
STWK_SERVICE_STATE_FILE=$root/stellsvc.state "$build/service/stellsvc" >"$root/stellsvc.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  grep -q RUNNING "$root/stellsvc.state" 2>/dev/null && break
  sleep 0.1
done
grep -q RUNNING "$root/stellsvc.state" || { echo "stellsvc did not start"; cat "$root/stellsvc.out"; exit 1; }

status=0
check() {  # name expected-exit-status
  echo
  echo "== $1 certificate through CertVerifyRevocation =="
  local code=0
  "$build/tools/stwcheck/stwcheck" "$ca/$1.crt" || code=$?
  if [ "$code" -ne "$2" ]; then
    echo "UNEXPECTED: stwcheck exited with $code, expected $2"
    status=1
  fi
}
check good 0
check revoked 1

echo
echo "Logs: the service's and the provider's class logs of the system user below"
echo "  $(find "$root" -type d -name Logs 2>/dev/null | head -1)"
echo "  the responder's output in $root/ocsp-responder.log, the service's in $root/stellsvc.out"
[ "$status" -eq 0 ] && echo "Main job done: good answered good, revoked answered revoked."
exit "$status"

#!/usr/bin/env bash
# A real one-node Slurm cluster on localhost: munged, slurmctld and slurmd
# started from a scratch directory with their own configuration and key,
# a small ensemble run once locally and once as a job array, and the two
# summaries compared byte for byte. The daemons are stopped by pid at the end,
# on failure too. If a daemon cannot start, the test says "skipped" and why.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
ens="$build/surgecast-ensemble"
scratch=$(mktemp -d /tmp/surgecast-cluster-XXXXXX)
pids=()

cleanup() {
  for pidfile in "$scratch/slurmd.pid" "$scratch/slurmctld.pid" "$scratch/munge/munged.pid"; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
  done
  sleep 1
  for pidfile in "$scratch/slurmd.pid" "$scratch/slurmctld.pid" "$scratch/munge/munged.pid"; do
    [ -f "$pidfile" ] && kill -9 "$(cat "$pidfile")" 2>/dev/null
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

skip() { echo "test-cluster: skipped: $*"; exit 0; }
fail() { echo "test-cluster: FAILED: $*"; exit 1; }

for tool in munged slurmctld slurmd sbatch squeue; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages slurm-wlm and munge)"
done

# munge, with a key of its own.
mkdir -p "$scratch/munge" "$scratch/state" "$scratch/spool" "$scratch/log"
chmod 700 "$scratch/munge"
head -c 1024 /dev/urandom > "$scratch/munge/munge.key"
chmod 400 "$scratch/munge/munge.key"
munged --force --key-file="$scratch/munge/munge.key" --socket="$scratch/munge/munge.socket" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/log/munged.log" --seed-file="$scratch/munge/seed" \
  || skip "munged did not start: $(tail -n 2 "$scratch/log/munged.log" 2>/dev/null)"

port=$((20000 + RANDOM % 20000))
cat > "$scratch/slurm.conf" <<CONF
ClusterName=surgecast-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$scratch/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$scratch/slurm.conf"
slurmctld -c || skip "slurmctld did not start: $(tail -n 2 "$scratch/log/slurmctld.log" 2>/dev/null)"
slurmd -N localhost || skip "slurmd did not start: $(tail -n 2 "$scratch/log/slurmd.log" 2>/dev/null)"
for _ in $(seq 1 30); do
  sinfo -h -o %t 2>/dev/null | grep -q -E '^(idle|mix|alloc)' && break
  sleep 1
done
sinfo -h -o %t 2>/dev/null | grep -q -E '^(idle|mix|alloc)' || skip "the node did not come up: $(sinfo 2>&1 | tail -n 1)"

# A small ensemble of the regression bay: three storms and one broken member.
# Each task runs its member through run-member, under the member's lock.
base="$root/tests/data/regression/small-bay/case"
printf 'calm 0 0 0 1\nright 15 0 -10 1\nfast 0 20 0 1.5\nbroken 0 0 0 1\n' > "$scratch/members.txt"
for where in local slurm; do
  "$ens" prepare "$base" "$scratch/members.txt" "$scratch/$where" > /dev/null || fail "prepare"
  echo "header only" > "$scratch/$where/broken/depth.txt"
done
"$ens" run "$scratch/local" --local -j 2 2> "$scratch/local.err" && fail "a broken member should fail the local run"
grep -q "broken failed: surgecast: depth.txt:2:" "$scratch/local.err" || fail "the local run did not report the broken member"
"$ens" run "$scratch/slurm" --slurm --cpus-per-task=2 > /dev/null || fail "submission"
for _ in $(seq 1 300); do
  [ -z "$(squeue -h 2>/dev/null)" ] && break
  sleep 1
done
[ -z "$(squeue -h 2>/dev/null)" ] || fail "the job array did not finish in 300 s"
"$ens" status "$scratch/slurm" > "$scratch/status.txt"
grep -q "done 3, failed 1" "$scratch/status.txt" || fail "status: $(cat "$scratch/status.txt")"
grep -q "broken failed: surgecast: depth.txt:2:" "$scratch/status.txt" || fail "status did not give the error line"
for where in local slurm; do "$ens" summarize "$scratch/$where" > /dev/null || fail "summarize $where"; done
for f in envelope.csv exceedance.csv earliest.csv; do
  cmp -s "$scratch/local/summary/$f" "$scratch/slurm/summary/$f" || fail "$f differs between the local and the Slurm run"
done
# A second submission has nothing left but the broken member.
"$ens" run "$scratch/slurm" --slurm > "$scratch/again.txt" || fail "second submission"
grep -q "over 1 members" "$scratch/again.txt" || fail "the second submission did not skip the finished members"
for _ in $(seq 1 60); do [ -z "$(squeue -h 2>/dev/null)" ] && break; sleep 1; done
# A member held by another runner is left alone: here this shell holds the
# lock of the broken member's directory (on descriptor 9).
exec 9<"$scratch/slurm/broken"
flock -n 9 || fail "cannot lock the broken member"
"$ens" status "$scratch/slurm" | grep -q "running 1" || fail "status did not see the held member as running"
"$ens" run "$scratch/slurm" --slurm > "$scratch/third.txt" || fail "third submission"
grep -q "every member is done or running" "$scratch/third.txt" || fail "a held member was submitted: $(cat "$scratch/third.txt")"
"$ens" run-member "$scratch/slurm/broken" 2> "$scratch/held.txt" && fail "run-member ran a held member"
grep -q "is being run by another process" "$scratch/held.txt" || fail "run-member: $(cat "$scratch/held.txt")"
exec 9<&-
"$ens" status "$scratch/slurm" | grep -q "running 0" || fail "the member stayed locked after its holder ended"
echo "test-cluster: 1 passed, 0 failed"

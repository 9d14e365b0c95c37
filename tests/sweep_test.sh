#!/bin/bash
# zelk-sweep end to end through GNU parallel: a local sweep of 20 seeds, an argument that
# a shell would take for a command, the same sweep over ssh to two machines on the
# loopback range (an sshd of the test's own on 127.0.0.1 and 127.0.0.2), a sweep ended
# half way and resumed, a scenario that passes and one that fails, a brain compared with
# itself and with another, the determinism check of every run twice.  The runs are short
# (100 ticks).
# Usage: sweep_test.sh <zelk-sweep> <zelk-sim> <fixtures> <brain library> <faulty brain>
#        [<other brain>]
set -euo pipefail
sweep=$1 sim=$2 fixtures=$3 brain=$4 faulty=$5 other=${6:-}
work=$(mktemp -d)
sshd_pid=
cleanup() {
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# zelk-sweep, under the checker that scripts/valgrind.sh names, if any.
zs() { eval "${ZELK_TEST_PROGRAM_WRAPPER:-}" '"$sweep" "$@"'; }
cd "$work"

# The result lines without the wall-clock time, which differs from run to run.
behaviour() { python3 -c '
import json, sys
for line in open(sys.argv[1]):
    run = json.loads(line); run.pop("us_per_tick"); print(json.dumps(run))' "$1"; }
seeds_of() { python3 -c '
import json, sys
print(" ".join(str(json.loads(l)["seed"]) for l in open(sys.argv[1])))' "$1"; }

# A world whose ranges make each seed's run its own.
varied=$fixtures/varied.xml
echo "== a local sweep of 20 seeds"
zs run --seeds 1-20 --out local.jsonl -- --world "$varied" > local.txt
[ "$(seeds_of local.jsonl)" = "$(seq -s ' ' 1 20)" ] || fail "local sweep's seeds: $(seeds_of local.jsonl)"
# The table's extremes of collisions name the seeds whose lines hold them.
extremes=$(python3 -c '
import json, sys
runs = [json.loads(l) for l in open(sys.argv[1])]
c = [(r["animats"][0]["collisions"], r["seed"]) for r in runs]
low = min(c, key=lambda x: (x[0], x[1])); high = max(c, key=lambda x: (x[0], -x[1]))
assert low[0] < high[0], "the seeds do not differ"
print(r"%d \(seed %d\) +%d \(seed %d\)$" % (low + high))' local.jsonl) ||
  fail "the sweep's runs are all alike"
grep -Eq "^animat.collisions +20 .* $extremes" local.txt || fail "no row ending '$extremes': $(cat local.txt)"

echo "== several seeds a process give the same lines"
zs run --seeds 1-20 --per-job 6 --out grouped.jsonl -- --world "$varied" > /dev/null
[ "$(cut -f9 grouped.jsonl.joblog | grep -c -- '--seeds ')" -eq 4 ] || fail "$(cat grouped.jsonl.joblog)"
[ "$(behaviour grouped.jsonl)" = "$(behaviour local.jsonl)" ] || fail "the grouped runs differ"

echo "== a grid over the world's ranges"
zs run --grid 2 --seeds 1-2 --out grid.jsonl -- --world "$varied" --ticks 30 > grid.txt
grep -q '^grid of 16 worlds over:$' grid.txt || fail "$(cat grid.txt)"
python3 -c '
import json, sys
runs = [json.loads(l) for l in open(sys.argv[1])]
assert len(runs) == 32, len(runs)
worlds = {}
for run in runs:
    seed = run.pop("seed"); run.pop("us_per_tick")
    worlds.setdefault(run["world_file"], {})[seed] = json.dumps(run)
assert len(worlds) == 16, sorted(worlds)
assert all(w.startswith(sys.argv[2]) for w in worlds), sorted(worlds)
# A grid point has no range left for a seed to draw: both seeds run alike there.
assert all(len(set(by.values())) == 1 for by in worlds.values())
assert len({json.dumps(json.loads(by[1])["animats"]) for by in worlds.values()}) > 1
' grid.jsonl "$work/grid.jsonl.grid/" || fail "the grid's runs"
# After the table of all 32 runs, one table a point of its two runs.
[ "$(grep -c "^$work/grid.jsonl.grid/[0-9]*\.xml  \[1\] .*  \[4\] " grid.txt)" -eq 32 ] ||
  fail "the legend and the points' headings: $(cat grid.txt)"
[ "$(grep -Ec '^animat\.collisions +32 ' grid.txt)" -eq 1 ] || fail "$(cat grid.txt)"
[ "$(grep -Ec '^animat\.collisions +2 ' grid.txt)" -eq 16 ] || fail "$(cat grid.txt)"

echo "== the determinism check runs every job twice and compares the runs' frames"
zs run --determinism --seeds 1-6 --per-job 2 --out twice.jsonl -- --world "$varied" > twice.txt ||
  fail "the QuorlBrain's runs differ: $(cat twice.txt)"
grep -q '^determinism: 6 of 6 seeds the same in both runs$' twice.txt || fail "$(cat twice.txt)"
[ "$(tail -n +2 twice.jsonl.joblog | wc -l)" -eq 6 ] || fail "not two jobs a group: $(cat twice.jsonl.joblog)"
[ "$(behaviour twice.jsonl | python3 -c '
import json, sys
for line in sys.stdin:
    run = json.loads(line); run.pop("frames"); print(json.dumps(run))')" = "$(behaviour local.jsonl | head -6)" ] ||
  fail "the checked runs' lines differ from the sweep's"
# A brain that prints its process's id from tick 4 differs there in every pair.
status=0
zs run --determinism --seeds 1-3 --out pid.jsonl -- --brain "$faulty" --module Faulty \
  --brain-dir f/execute.pid.4 --ticks 10 > pid.txt || status=$?
[ "$status" -eq 1 ] || fail "the differing runs' status is $status: $(cat pid.txt)"
[ "$(grep -E '^(seed|determinism)' pid.txt)" = "seed 1: the runs differ from tick 4
seed 2: the runs differ from tick 4
seed 3: the runs differ from tick 4
determinism: 0 of 3 seeds the same in both runs" ] || fail "$(cat pid.txt)"

echo "== a world path that a shell would take for a command stays one argument"
hostile="$work/w \$(touch INJECTED); '\`touch INJECTED\`'.xml"
cp "$fixtures/../../../sim/data/worlds/default.xml" "$hostile"
zs run --seeds 1-2 --out hostile.jsonl -- --world "$hostile" --ticks 10 > /dev/null
[ ! -e INJECTED ] || fail "an argument ran as a command"
python3 -c '
import json, sys
for line in open(sys.argv[1]):
    assert json.loads(line)["world_file"] == sys.argv[2], line' hostile.jsonl "$hostile" ||
  fail "the world path reached zelk-sim changed"

echo "== a Slurm job array runs the same runs"
zs run --seeds 1-5 --out slurm.jsonl --slurm array.sh -- --world "$varied"
grep -q '^#SBATCH --array=0-4$' array.sh || fail "array range: $(cat array.sh)"
SLURM_ARRAY_TASK_ID=3 bash array.sh
behaviour slurm.jsonl.part-3 > slurm.txt
behaviour local.jsonl | sed -n 4p | cmp -s - slurm.txt || fail "task 3 is not seed 4's run"

echo "== a sweep ended half way resumes without repeating finished runs"
export SWEEP_TEST_DIR=$work SWEEP_TEST_SIM=$sim
echo 8 > hold
setsid "$sweep" run --seeds 1-20 --jobs 1 --sim "$fixtures/held_sim.sh" --out resumed.jsonl \
  -- --world "$varied" > /dev/null 2>&1 &
sweep_pid=$!
for _ in $(seq 600); do [ -e held ] && break; sleep 0.1; done
[ -e held ] || fail "the held run never started"
kill -KILL -- "-$sweep_pid"
wait "$sweep_pid" 2>/dev/null || true
[ "$(sort -n started | tr '\n' ' ')" = "$(seq -s ' ' 1 8) " ] || fail "before the end: $(cat started)"
rm hold started
zs run --seeds 1-20 --jobs 1 --sim "$fixtures/held_sim.sh" --out resumed.jsonl --resume \
  -- --world "$varied" > /dev/null
[ "$(sort -n started | tr '\n' ' ')" = "$(seq -s ' ' 8 20) " ] || fail "the resumed sweep ran: $(cat started)"
[ "$(behaviour resumed.jsonl)" = "$(behaviour local.jsonl)" ] || fail "the resumed sweep's lines differ"

echo "== scenarios"
zs scenario "$fixtures/passes.xml" --out passes.jsonl > passes.txt ||
  fail "the passing scenario failed: $(cat passes.txt)"
grep -q '^pass  each flee_latency <= 3 in at least 95% of seeds: 100% (5 of 5, 95% CI' passes.txt ||
  fail "$(cat passes.txt)"
status=0
zs scenario "$fixtures/fails.xml" --out fails.jsonl > fails.txt || status=$?
[ "$status" -eq 1 ] || fail "the failing scenario's status is $status: $(cat fails.txt)"
# The seeds named are those whose lines show a collision, some of the ten but not all.
failed=$(python3 -c '
import json, sys
print(" ".join(str(r["seed"]) for r in map(json.loads, open(sys.argv[1]))
               if r["animats"][0]["collisions"] > 0))' fails.jsonl)
count=$(wc -w <<< "$failed")
[ "$count" -gt 0 ] && [ "$count" -lt 10 ] || fail "collisions in $count of 10 seeds: $failed"
grep -q "^FAIL  each collisions <= 0 in every seed: .* ($((10 - count)) of 10, 95% CI" fails.txt ||
  fail "$(cat fails.txt)"
grep -q "^      failed in seeds: $failed\$" fails.txt || fail "not the seeds $failed: $(cat fails.txt)"
grep -q '^pass  each flees >= 0' fails.txt || fail "$(cat fails.txt)"

echo "== a brain compared with itself differs in nothing"
zs compare --a "$brain" --b "$brain" --seeds 1-12 --out self.jsonl \
  --decide animat.collisions --batch 4 -- --ticks 100 > self.txt
grep -q '^animat.collisions by Wald.s sign test: alpha 0.05 each way, beta 0.05 at p = 0.75: undecided after 12 seeds (0 pairs differ)$' self.txt ||
  fail "$(cat self.txt)"
rows=$(grep -Ec '^animat\.[a-z_.]+ +12 ' self.txt)
[ "$rows" -ge 10 ] || fail "too few rows: $(cat self.txt)"
[ "$(grep -E '^animat\.[a-z_.]+ +12 ' self.txt | grep -c ' no difference$')" -eq "$rows" ] ||
  fail "$(cat self.txt)"
if [ -n "$other" ]; then
  echo "== another brain is told apart, and the sign test stops early"
  zs compare --a "$brain" --b "$other" --b-module Sketcher --seeds 1-40 --out other.jsonl \
    --decide animat.travelled --batch 4 -- --ticks 100 > other.txt
  grep -Eq '^animat.travelled by .*: B (higher|lower) after 8 seeds \(8 pairs differ\)$' other.txt ||
    fail "$(cat other.txt)"
  grep -Eq '^animat.travelled  *8 .* B (higher|lower)$' other.txt || fail "$(cat other.txt)"
fi

echo "== the same sweep over ssh to 127.0.0.1 and 127.0.0.2"
if [ ! -x /usr/sbin/sshd ] || ! command -v ssh > /dev/null; then
  echo "SKIP: sshd is not installed (Debian's openssh-server and openssh-client)"
  exit 77
fi
mkdir -m 700 ssh
ssh-keygen -q -t ed25519 -N '' -f ssh/host_key
ssh-keygen -q -t ed25519 -N '' -f ssh/user_key
cp ssh/user_key.pub ssh/authorized_keys
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > ssh/sshd_config <<CONFIG
Port $port
ListenAddress 127.0.0.1
ListenAddress 127.0.0.2
HostKey $work/ssh/host_key
AuthorizedKeysFile $work/ssh/authorized_keys
PidFile $work/ssh/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
MaxStartups 50
LogLevel ERROR
CONFIG
cat > ssh/config <<CONFIG
Host *
  Port $port
  IdentityFile $work/ssh/user_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile $work/ssh/known_hosts
  BatchMode yes
  ConnectTimeout 5
  LogLevel ERROR
CONFIG
# sshd started by root wants its privilege separation folder, which the package's service
# would make.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
/usr/sbin/sshd -D -f "$work/ssh/sshd_config" -E "$work/ssh/log" &
sshd_pid=$!
for host in 127.0.0.1 127.0.0.2; do
  for _ in $(seq 50); do ssh -F ssh/config "$host" true 2> /dev/null && break; sleep 0.2; done
  ssh -F ssh/config "$host" true || fail "no ssh login to $host: $(cat ssh/log)"
done
printf '2/ssh -F %s 127.0.0.1\n2/ssh -F %s 127.0.0.2\n' "$work/ssh/config" "$work/ssh/config" > logins
zs run --seeds 1-20 --sshloginfile logins --out remote.jsonl -- --world "$varied" > /dev/null
[ "$(behaviour remote.jsonl)" = "$(behaviour local.jsonl)" ] || fail "the lines over ssh differ"
for host in 127.0.0.1 127.0.0.2; do
  grep -q "ssh -F .* $host	" remote.jsonl.joblog || fail "no run on $host: $(cat remote.jsonl.joblog)"
done
echo "all sweeps agree"

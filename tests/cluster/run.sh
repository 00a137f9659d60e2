#!/usr/bin/env bash
# A collection rendered three ways, which must agree byte for byte: by one
# process, by a Slurm job array of 4 shards on a cluster of this host that
# the test starts and ends itself (examples/slurm_render.sh), and by GNU
# parallel running the 4 shards (README's line). Needs root (slurmd starts
# the jobs) and make test-cluster's packages.
#   tests/cluster/run.sh VELKARO SOURCE_DIR
set -euo pipefail
velkaro=$(realpath "$1")
source_dir=$(realpath "$2")
here=$source_dir/tests/cluster
songs_count=${CLUSTER_SONGS:-200}

fail() {
  echo "cluster test FAILED: $*" >&2
  exit 1
}
step() { echo "== $*"; }

for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo parallel python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (make test-cluster installs it)"
done
[ "$(id -u)" = 0 ] || fail "slurmd must run as root to start the jobs: run it as root"

tmp=$(mktemp -d /tmp/velkaro-cluster.XXXXXX)
chmod 755 "$tmp" # the daemons' folders under it are read by munge's clients
stamp=$tmp/started
touch "$stamp"
# shellcheck source=tests/cluster/cluster.sh
source "$here/cluster.sh"

finish() {
  local status=$? left
  trap - EXIT INT TERM
  cluster_stop
  # every daemon and job step of ours gone, nothing written where the
  # packages keep their own files
  # (an ended daemon may wait a moment for init to reap it)
  left=$(pgrep -a -r D,R,S,T,t -f -- "$tmp" || true; pgrep -a -r D,R,S,T,t -x slurmstepd || true)
  if [ -n "$left" ]; then
    echo "cluster test FAILED: processes left running:" >&2
    echo "$left" >&2
    status=1
  fi
  left=$(find /etc/slurm /etc/munge /run/munge /var/log/munge /var/lib/munge /var/log/slurm \
    /var/spool/slurmd /var/spool/slurmctld -newer "$stamp" 2>/dev/null || true)
  if [ -n "$left" ]; then
    echo "cluster test FAILED: files written outside $tmp:" >&2
    echo "$left" >&2
    status=1
  fi
  if [ "$status" = 0 ] || [ "$status" -gt 128 ]; then # passed, or broken off by a signal
    rm -rf "$tmp"
  else
    echo "the test's files are kept in $tmp" >&2
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# velkaro on the PATH, as the README's commands call it
mkdir -p "$tmp/bin"
ln -s "$velkaro" "$tmp/bin/velkaro"
export PATH=$tmp/bin:$PATH

step "writing $songs_count songs"
python3 "$here/make_songs.py" "$tmp/songs" "$songs_count"
list=$tmp/songs/list.txt
[ "$(wc -l <"$list")" = "$songs_count" ] || fail "the song list does not hold $songs_count songs"

# each way renders in a folder of its own, from a list named songs.txt
workspace() {
  mkdir -p "$tmp/$1/renders"
  cp "$list" "$tmp/$1/songs.txt"
  cd "$tmp/$1"
}

# the outputs (every file but the manifests) of two runs, byte for byte
compare_outputs() {
  local sums
  for run in "$1" "$2"; do
    (cd "$tmp/$run/renders" && find . -type f ! -name 'manifest*.jsonl' -printf '%P\n' | LC_ALL=C sort |
      xargs -r -d '\n' sha256sum) >"$tmp/$run.sums"
  done
  sums=$(wc -l <"$tmp/$1.sums")
  [ "$sums" -gt 0 ] || fail "$1 wrote no file"
  diff "$tmp/$1.sums" "$tmp/$2.sums" >&2 || fail "the outputs of $2 differ from those of $1 (diff above)"
  echo "$sums outputs equal to $1's"
}

# the shards' manifests joined against the batch's; and the join missing one
# shard must not pass
compare_manifests() {
  local run=$1
  local shards=("$tmp/$run"/renders/manifest.*.jsonl)
  [ "${#shards[@]}" = 4 ] || fail "$run left ${#shards[@]} manifests, not 4"
  python3 "$here/compare_manifests.py" "$tmp/one/renders" "$tmp/one/renders/manifest.jsonl" \
    -- "$tmp/$run/renders" "${shards[@]}" || fail "the joined manifests of $run differ from the batch's"
  if python3 "$here/compare_manifests.py" "$tmp/one/renders" "$tmp/one/renders/manifest.jsonl" \
    -- "$tmp/$run/renders" "${shards[@]:1}" 2>/dev/null; then
    fail "the comparison passed with a shard left out"
  fi
  echo "and without ${shards[0]##*/} they differ, as they should"
}

step "one process"
workspace one
SECONDS=0
status=0
velkaro --gm --device fm --screen none --files-from songs.txt --render renders --manifest renders/manifest.jsonl \
  2>one.log || status=$?
[ "$status" -le 1 ] || { tail -n 20 one.log >&2; fail "the batch ended with exit code $status"; }
echo "rendered in $SECONDS s: $(tail -n 1 one.log)"

step "starting a Slurm cluster of this host in $tmp/cluster"
cluster_start "$tmp/cluster"
sinfo -h -N -o 'node %N: %c CPUs, %m MB, %T'

step "a Slurm array of 4 shards (examples/slurm_render.sh)"
workspace slurm
SECONDS=0
job=$(sbatch --parsable "$source_dir/examples/slurm_render.sh" songs.txt renders) ||
  cluster_fail "sbatch refused the job" || exit 1
job=${job%%;*}
until [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]; do
  [ "$SECONDS" -lt 900 ] || cluster_fail "job $job still running after 900 s" || exit 1
  sleep 0.5
done
# each task ran to its end: 0, or 1 where a song failed (its line says so)
states=$(scontrol -o show job "$job" | grep -o 'ArrayTaskId=[0-9]* .*JobState=[A-Z_]*\|ExitCode=[0-9:]*' |
  sed 's/ .*JobState=/ /' | paste -d ' ' - -)
echo "$states"
[ "$(grep -c . <<<"$states")" = 4 ] || cluster_fail "job $job has not 4 tasks" || exit 1
if grep -vqE ' (COMPLETED ExitCode=0:0|FAILED ExitCode=1:0)$' <<<"$states"; then
  cat velkaro-render-*.log >&2
  cluster_fail "a task of job $job did not end as it should" || exit 1
fi
echo "job $job done in $SECONDS s"
compare_outputs one slurm
compare_manifests slurm
cluster_stop

step "GNU parallel, 4 shards (README's line)"
workspace parallel
line=$(grep '^parallel -' "$source_dir/README.md")
[ "$(grep -c . <<<"$line")" = 1 ] || fail "README.md has not one command line that starts with 'parallel -'"
echo "$line"
SECONDS=0
bash -c "$line" 2>parallel.log || true
# each shard ran to its end: 0, or 1 where a song failed (its line says so)
[ -s shards.log ] || fail "parallel wrote no job log (shards.log): $(tail -n 5 parallel.log)"
awk 'NR > 1 { print "shard " $1 ": exit " $7 ", signal " $8 }' shards.log
[ "$(awk 'NR > 1 && $7 <= 1 && $8 == 0' shards.log | wc -l)" = 4 ] ||
  { tail -n 20 parallel.log >&2; fail "parallel did not run 4 shards to their end"; }
echo "done in $SECONDS s"
compare_outputs one parallel
compare_manifests parallel

echo "passed: $songs_count songs, $(wc -l <"$tmp/one.sums") outputs and their manifests as one process's, through Slurm and GNU parallel"

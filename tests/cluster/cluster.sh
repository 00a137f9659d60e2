# A single-node Slurm cluster of this host, every file of it in one folder.
# Sourced: cluster_start DIR starts munged, slurmctld and slurmd there (as
# root, SlurmUser=root) and exports SLURM_CONF; cluster_stop ends each daemon
# by the pid it wrote and removes nothing outside DIR. Nothing goes to /etc.

cluster_dir=
cluster_daemons=(slurmd slurmctld munged) # the order they are stopped in

cluster_fail() {
  echo "cluster: $*" >&2
  cluster_logs
  return 1
}

# every daemon's log, so a failure says why
cluster_logs() {
  local log
  for log in "$cluster_dir"/log/*.log; do
    [ -s "$log" ] || continue
    echo "---- $log (last 40 lines)" >&2
    tail -n 40 "$log" >&2
  done
}

# a TCP port nobody listens on, for each daemon
cluster_free_port() {
  local port
  for port in $(shuf -i 20000-59999 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# waits up to $2 seconds for command $1 to succeed
cluster_wait() {
  local tries=$(($2 * 5))
  until eval "$1" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

cluster_start_munge() {
  local d=$cluster_dir
  # munged wants its key private and its socket's folder open to all (but
  # not writable by them)
  mkdir -p "$d/munge" "$d/munge-key"
  chmod 755 "$d/munge"
  chmod 700 "$d/munge-key"
  mungekey --create --keyfile="$d/munge-key/munge.key" --bits=1024 ||
    cluster_fail "mungekey could not make a key" || return 1
  chmod 400 "$d/munge-key/munge.key"
  munged --key-file="$d/munge-key/munge.key" --socket="$d/munge/munge.socket" \
    --pid-file="$d/munge/munged.pid" --seed-file="$d/munge-key/munged.seed" \
    --log-file="$d/log/munged.log" --num-threads=2 ||
    cluster_fail "munged did not start" || return 1
  cluster_wait "munge --socket='$d/munge/munge.socket' -n </dev/null | unmunge --socket='$d/munge/munge.socket'" 10 ||
    cluster_fail "munged does not answer on $d/munge/munge.socket" || return 1
}

cluster_write_conf() {
  local d=$cluster_dir host node
  host=$(hostname -s)
  # this host as slurmd sees it: its CPUs, sockets, cores and memory
  node=$(slurmd -C | head -n 1) || cluster_fail "slurmd -C failed" || return 1
  node=${node/NodeName=* CPUs=/NodeName=$host NodeAddr=127.0.0.1 CPUs=}
  : >"$d/plugstack.conf"
  cat >"$d/slurm.conf" <<EOF
ClusterName=velkarotest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$(cluster_free_port)
SlurmdPort=$(cluster_free_port)
AuthType=auth/munge
AuthInfo=socket=$d/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/log/slurmctld.log
SlurmdLogFile=$d/log/slurmd.log
PlugStackConfig=$d/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SchedulerType=sched/builtin
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
$node State=UNKNOWN
PartitionName=render Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
}

cluster_start() {
  cluster_dir=$1
  mkdir -p "$cluster_dir"/{log,state,spool}
  chmod 755 "$cluster_dir"
  cluster_start_munge || return 1
  cluster_write_conf || return 1
  # run inside another cluster's job, its variables would steer ours
  unset $(compgen -e | grep '^SLURM_') 2>/dev/null || true
  export SLURM_CONF=$cluster_dir/slurm.conf
  slurmctld -f "$SLURM_CONF" || cluster_fail "slurmctld did not start" || return 1
  slurmd -f "$SLURM_CONF" || cluster_fail "slurmd did not start" || return 1
  cluster_wait "sinfo -h -N -o %T | grep -qE '^(idle|mixed|allocated)'" 30 ||
    cluster_fail "the node did not come up: $(sinfo -h -N -o '%N %T %E' 2>&1)" || return 1
}

# a process that has ended but is not yet reaped (a daemon's parent is
# init, which may take its time) counts as ended
cluster_alive() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# the pid a daemon wrote, if that process still runs
cluster_pid() {
  local file=$cluster_dir/$1.pid pid
  [ "$1" = munged ] && file=$cluster_dir/munge/munged.pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  cluster_alive "$pid" && echo "$pid"
}

# the processes of this cluster's jobs: the job steps and what they run
# (slurmd passes its environment on, SLURM_CONF naming this cluster's file)
cluster_job_pids() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
    tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "SLURM_CONF=$cluster_dir/slurm.conf" || continue
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = slurmstepd ] ||
      tr '\0' '\n' 2>/dev/null <"$environ" | grep -q '^SLURM_JOB_ID='; then
      echo "$pid"
    fi
  done
}

# ends the jobs still running (a test broken off), then each daemon by its
# pid, the node daemon first
cluster_stop() {
  local daemon pid tries jobs
  [ -n "$cluster_dir" ] || return 0
  if cluster_pid slurmctld >/dev/null; then
    jobs=$(squeue -h -o %A 2>/dev/null || true)
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086
      scancel $jobs 2>/dev/null || true
      cluster_wait '[ -z "$(squeue -h -o %A)" ]' 20 || echo "cluster: jobs $jobs did not end on scancel" >&2
    fi
  fi
  for daemon in "${cluster_daemons[@]}"; do
    pid=$(cluster_pid "$daemon") || continue
    kill -TERM "$pid" 2>/dev/null
    for tries in $(seq 50); do
      cluster_alive "$pid" || break
      sleep 0.2
    done
    if cluster_alive "$pid"; then
      echo "cluster: $daemon ($pid) did not end on SIGTERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  # a job step cut off from its daemon waits for it for ever
  for pid in $(cluster_job_pids); do
    echo "cluster: a job's process ($pid) was left running; killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
}

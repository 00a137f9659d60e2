#!/bin/bash
# Renders a list of songs (one path a line) as a Slurm job array: task K of
# N renders part K of N of the list into one folder every node sees, with a
# manifest of its own; the manifests joined are one batch's.
#   sbatch examples/slurm_render.sh LIST OUTDIR
# velkaro is taken from the PATH (sbatch passes the caller's on). Another
# count of shards: sbatch --array=1-N; more cores a task: --cpus-per-task.
#SBATCH --job-name=velkaro-render
#SBATCH --array=1-4
#SBATCH --cpus-per-task=1
#SBATCH --output=velkaro-render-%A_%a.log
set -eu
list=$1 out=$2
exec velkaro --gm --device fm --screen none --jobs "${SLURM_CPUS_PER_TASK:-1}" --files-from "$list" \
  --render "$out" --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --manifest "$out/manifest.$SLURM_ARRAY_TASK_ID.jsonl"

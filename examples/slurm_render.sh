#!/bin/bash
# Renders a list of songs as a Slurm job array: task K of N renders the K-th
# of N parts of the list into one folder every node sees.
#   sbatch examples/slurm_render.sh LIST OUTDIR
# velkaro is taken from the PATH (sbatch passes the caller's on); more or
# fewer parts: sbatch --array=1-N.
#SBATCH --job-name=velkaro-render
#SBATCH --array=1-4
#SBATCH --cpus-per-task=1
#SBATCH --output=velkaro-render-%A_%a.log
set -eu
list=$1 out=$2
k=$SLURM_ARRAY_TASK_ID n=$SLURM_ARRAY_TASK_COUNT
mapfile -t songs < <(awk -v k="$k" -v n="$n" '(NR - 1) % n == k - 1' "$list")
exec velkaro --gm --device fm --screen none --render "$out" "${songs[@]}"

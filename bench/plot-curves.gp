# SPDX-License-Identifier: Apache-2.0
# Draws one program's cost curves from the data file its benchmark wrote
# with --curve-data: processor time (solid; elapsed time dashed, same
# colour) and peak resident size against the amount of work, both on
# log-log axes, so that a curve's slope is its growth: 1 in proportion to
# the work, 2 with its square, 0 flat. The key gives each curve's slope.
#
#   gnuplot -e "datafile='procwrap.tsv'; outfile='procwrap.png'; heading='...'" bench/plot-curves.gp
#
# bench/run curves calls it for each program.
set datafile separator "\t"
stats datafile using 1 nooutput
blocks = STATS_blocks

set terminal pngcairo size 1000,1000 font "sans,10"
set output outfile
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid xtics ytics mxtics mytics lc "gray90", lc "gray95"
set key outside below left Left reverse vertical maxrows 8 samplen 3
set xlabel "work: count or bytes, as the key names it"
set multiplot layout 2,1 title heading font "sans,12"

set title "processor time (solid) and elapsed time (dashed) of the work"
set ylabel "ms"
plot for [i=0:blocks-1] datafile index i using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc i+1 \
        title columnheader(1) noenhanced, \
     for [i=0:blocks-1] datafile index i using 1:5 with lines dt 2 lw 1 lc i+1 notitle

set title "peak resident size of the process that did the work"
set ylabel "KiB"
plot for [i=0:blocks-1] datafile index i using 1:8 with linespoints lw 2 pt 7 ps 0.8 lc i+1 \
        title columnheader(2) noenhanced
unset multiplot

# Runs found and failed runs per test in a latency log, counted the way a
# harness author would count them without the checker: a block starts at a
# line beginning with "[PCI Latency Begin]", the next line names the test
# before " PCI Latency log:", and the block fails when a line up to the one
# holding "[PCI Latency End]" holds an error marker. Prints one line per
# test: name, runs found, failed runs, separated by tabs.
index($0, "[PCI Latency Begin]") == 1 {
    if ((getline line) <= 0) {
        exit
    }
    name = line
    sub(/ PCI Latency log:.*/, "", name)
    runs[name]++
    failed = 0
    inBlock = 1
    next
}
inBlock {
    if (!failed && (/ERROR/ || /Unable to find Quorvel Card/ || /Quorvel Card Initialization Failed/)) {
        fails[name]++
        failed = 1
    }
    if (index($0, "[PCI Latency End]")) {
        inBlock = 0
    }
}
END {
    for (name in runs) {
        printf "%s\t%d\t%d\n", name, runs[name], fails[name]
    }
}

#!/usr/bin/env bash
# Runs a command (as root) in a network namespace whose only way out is a veth that leads
# nowhere, and lists every packet that tried to leave it: a DNS query to the system's name
# server, a connection to a remote service. A suite that reaches only loopback lists none.
#   tools/testing/offline_check.sh ctest --test-dir build -j4
set -u
ns=corvalith-offline-$$; peer=cvo$$; pcap=$(mktemp /tmp/corvalith-offline.XXXXXX.pcap)
cleanup() { ip netns del "$ns" 2>/dev/null; ip link del "$peer" 2>/dev/null; rm -f "$pcap"; }
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
ip link add "$peer" type veth peer name out0 netns "$ns"
ip link set "$peer" up
ip -n "$ns" addr add 10.255.0.2/24 dev out0
ip -n "$ns" link set out0 up
# A fixed neighbour, so packets leave at once instead of waiting on an address look-up.
ip -n "$ns" neigh add 10.255.0.1 lladdr 02:00:00:00:00:01 dev out0
ip -n "$ns" route add default via 10.255.0.1 dev out0
ip -n "$ns" -6 addr add fd00:255::2/64 dev out0 nodad
ip -n "$ns" -6 neigh add fd00:255::1 lladdr 02:00:00:00:00:01 dev out0
ip -n "$ns" -6 route add default via fd00:255::1 dev out0
ip netns exec "$ns" tcpdump -i out0 -n -U -w "$pcap" 2>/dev/null &
dump=$!
sleep 1
ip netns exec "$ns" "$@"
rc=$?
sleep 1
kill "$dump"; wait "$dump" 2>/dev/null
left=$(tcpdump -n -r "$pcap" 2>/dev/null | grep -v "ARP\|ICMP6")
if [ -n "$left" ]; then
  echo "offline_check: packets that tried to leave:"; echo "$left"
else
  echo "offline_check: nothing tried to leave"
fi
exit $rc

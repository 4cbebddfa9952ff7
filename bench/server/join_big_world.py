#!/usr/bin/env python3
"""Players joining a big world at once, end to end: the real dedicated server and qvl-bot players.

    bench/server/join_big_world.py [--build build] [--bench-build build-bench] [--bots 31]
                                   [--save PATH] [--port PORT] [--keep] [--json PATH]

The server's start script is the shipped default game with `loadQvlSave('big.qvl')` at its end;
the save is the million-brick field of the BigWorld benchmark (written by qvl_bench_BigWorld
with QVL_BIG_WORLD_SAVE unless --save names one). Everything lives in a temporary folder, removed
at the end unless --keep.

The run: the server starts and settles; a watcher bot joins and takes the whole world; then the
joiners (31 by default: with the watcher the server's 32 places) are all started at once, each
connecting from a loopback address of its own (127.0.0.10 and on: the server lets one address
hold only 8 connections that have not joined yet); each takes the whole world, stays a few
seconds and leaves. All the while the watcher chats every
600 ms and walks, and the joiners' records show how long each chat line and the watcher's
movement took to reach them while their own world was streaming. Last, the watcher leaves and
the server idles alone again.

Reported: whether every joiner got every brick and stayed connected, how long each took; the
server's tick statistics (packet 13, as the watcher received them) before, during and after the
joins; the chat delays and the longest gaps in the object updates (packet 4) a joiner saw while
its world streamed; the server's resident memory (VmRSS, sampled every 100 ms, and VmHWM) before
the joins, at its peak and after everyone left; its processor time during the joins.
Not part of ./test.sh: it takes a minute or more and most of two cores.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BRICKS = 1000000
# A line every 600 ms: the server takes at most two a second from a player after a burst.
CHAT_EVERY_MS = 600


def udp_receive_buffer_errors():
    """The machine's count of UDP datagrams dropped for a full socket receive buffer (every process
    on the machine counts in; a loss costs ENet a retransmission)."""
    with open("/proc/net/snmp") as snmp:
        rows = [line.split() for line in snmp if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def read_status(pid):
    """VmRSS and VmHWM of the process in MiB, and its processor time in seconds."""
    values = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    values[line.split(":")[0]] = int(line.split()[1]) / 1024.0
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        values["cpu"] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        # The main thread's processor time and its time runnable but waiting for a processor
        # (nanoseconds): a tick that came late for want of a processor shows in the second.
        with open(f"/proc/{pid}/task/{pid}/schedstat") as schedstat:
            ran, waited = schedstat.read().split()[:2]
        values["mainRanNs"], values["mainWaitedNs"] = int(ran), int(waited)
    except (OSError, IndexError, ValueError):
        return None
    return values


class Sampler(threading.Thread):
    """The server's memory and processor time every 100 ms, with the time of each sample."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.samples = []
        self.running = True

    def run(self):
        while self.running:
            values = read_status(self.pid)
            if values:
                values["t"] = time.time() * 1000
                self.samples.append(values)
            time.sleep(0.1)

    def between(self, start, end):
        return [s for s in self.samples if start <= s["t"] <= end]


def game_folder(root, save, port):
    game = os.path.join(root, "game")
    os.makedirs(os.path.join(game, "Config"))
    os.makedirs(os.path.join(game, "Saves"))
    for name in ("Assets", "Shaders"):
        os.symlink(os.path.join(REPO, "game", name), os.path.join(game, name))
    with open(os.path.join(REPO, "game", "serverstart.lua")) as shipped:
        script = shipped.read()
    with open(os.path.join(game, "serverstart.lua"), "w") as start:
        start.write(script + "\nloadQvlSave('big.qvl')\n")
    shutil.copyfile(save, os.path.join(game, "Saves", "big.qvl"))
    with open(os.path.join(game, "Config", "settings.txt"), "w") as settings:
        settings.write("hosting\n\tport\tinteger\t%d\tServer Port\t1024\t65535\n"
                       "\tlistserver\tboolean\tfalse\tList This Server\n"
                       "network\n\tmasterserver\tstring\t\tMaster Server\n" % port)
    return game


def wait_for_log(game, text, process, deadline_s):
    path = os.path.join(game, "Logs", "log.txt")
    end = time.time() + deadline_s
    while time.time() < end and process.poll() is None:
        if os.path.exists(path):
            with open(path, errors="replace") as log:
                if text in log.read():
                    return True
        time.sleep(0.05)
    return False


class BotRun:
    """One qvl-bot process: its script, and once it ended its record and log lines."""

    def __init__(self, bot, port, name, script, root, source=None, extra=()):
        self.name = name
        self.script_path = os.path.join(root, name + ".txt")
        with open(self.script_path, "w") as out:
            out.write(script)
        self.out = open(os.path.join(root, name + ".out"), "w+")
        self.err = open(os.path.join(root, name + ".err"), "w+")
        self.launched = time.time() * 1000
        command = [bot, "--port", str(port)] + (["--from", source] if source else []) + list(extra) + [self.script_path]
        self.process = subprocess.Popen(command, stdout=self.out, stderr=self.err)
        self.events = []
        self.log = []
        self.connected_unix = None
        self.status = None

    def finish(self, deadline_s):
        try:
            self.status = self.process.wait(timeout=deadline_s)
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            self.status = self.process.wait()
        for stream in (self.out, self.err):
            stream.flush()
            stream.seek(0)
        for line in self.out:
            words = line.split()
            if len(words) >= 3 and words[1] == "disconnect":
                self.events.append(("disconnect", int(words[0]), int(words[2]), b""))
            elif len(words) >= 5 and words[1] == "sent":
                self.events.append(("sent", int(words[0]), int(words[2]), bytes.fromhex(words[5]) if len(words) > 5 else b""))
            elif len(words) >= 4:
                self.events.append(("received", int(words[0]), int(words[1]), bytes.fromhex(words[4]) if len(words) > 4 else b""))
        self.log = [line.rstrip("\n") for line in self.err]
        for line in self.log:
            if "Connected at unix ms " in line:
                self.connected_unix = int(line.rsplit(" ", 1)[1])
        self.out.close()
        self.err.close()

    def unix(self, ms):
        return (self.connected_unix or 0) + ms

    def received(self, packet_type):
        return [e for e in self.events if e[0] == "received" and e[3][:1] == bytes([packet_type])]

    def whole_world_unix(self):
        for line in self.log:
            if " holds " in line and "the last came at" in line:
                return self.unix(int(line.split("the last came at ")[1].split()[0]))
        return None

    def loaded_unix(self):
        """When the bot sent request 2 (it finished loading and the world began to stream)."""
        for kind, ms, _, data in self.events:
            if kind == "sent" and data[:1] == b"\x02":
                return self.unix(ms)
        return None

    def disconnects(self):
        return [e for e in self.events if e[0] == "disconnect"]


def tick_windows(watcher):
    """The watcher's packets 13 as (unix ms, mean of the window that ended, longest tick of that
    window): a packet carries the longest tick of the window before the one whose mean it has."""
    packets = [(watcher.unix(ms), struct.unpack("<ff", data[1:9])) for _, ms, _, data in
               [e for e in watcher.received(13) if len(e[3]) == 9]]
    windows = []
    for index in range(len(packets) - 1):
        at, (_, mean) = packets[index]
        _, (longest, _) = packets[index + 1]
        windows.append((at, mean, longest))
    return windows


def summarise_ticks(windows):
    if not windows:
        return {"windows": 0}
    means = [w[1] for w in windows]
    longest = max(w[2] for w in windows)
    mean = statistics.mean(means)
    return {"windows": len(windows), "meanMs": round(mean, 2), "maxMs": round(longest, 2),
            "maxOverMean": round(longest / mean, 2) if mean > 0 else None,
            "worstWindowMeanMs": round(max(means), 2)}


def chat_sent(watcher):
    """The watcher's chat requests: text -> unix ms sent."""
    sent = {}
    for kind, ms, _, data in watcher.events:
        if kind == "sent" and b"ping " in data:
            sent[chat_text(data)] = watcher.unix(ms)
    return sent


def chat_text(data):
    return data[data.index(b"ping "):].decode(errors="replace") if b"ping " in data else None


def gaps_between(times, start, end):
    inside = [t for t in times if start <= t <= end]
    return [b - a for a, b in zip(inside, inside[1:])]


def spread(values):
    """Count, median, 99th percentile and largest of a list of milliseconds."""
    if not values:
        return {"count": 0}
    ordered = sorted(values)
    return {"count": len(ordered), "medianMs": statistics.median(ordered),
            "p99Ms": ordered[int(0.99 * (len(ordered) - 1))], "maxMs": ordered[-1]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--bench-build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--bots", type=int, default=31)
    parser.add_argument("--save")
    parser.add_argument("--port", type=int)
    parser.add_argument("--hold-ms", type=int, default=3000, help="how long a joiner stays after it holds the world")
    parser.add_argument("--stagger-ms", type=int, default=0,
                        help="0: every joiner at once, each from its own loopback address; else one after another "
                             "this far apart, all from 127.0.0.1")
    parser.add_argument("--deadline-s", type=int, default=600)
    parser.add_argument("--read-every-ms", type=int, default=0,
                        help="the joiners read what arrived only this often, as clients drawing a frame in that time")
    parser.add_argument("--stall-ms", type=int, default=0,
                        help="each joiner reads nothing for this long once it has joined, as a client with one long frame")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--json")
    parser.add_argument("--perf", help="record the server's main work during the joins (perf record -g) to this file")
    args = parser.parse_args()

    quorvale = os.path.join(args.build, "quorvale")
    bot = os.path.join(args.build, "qvl-bot")
    root = tempfile.mkdtemp(prefix="join_big_world.")
    print("folder:", root, flush=True)
    save = args.save
    if not save:
        save = os.path.join(root, "big.qvl")
        generator = os.path.join(args.bench_build, "bench", "qvl_bench_BigWorld")
        subprocess.run([generator], env=dict(os.environ, QVL_BIG_WORLD_SAVE=save), check=True)
    port = args.port or free_port()
    game = game_folder(root, save, port)
    environment = dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "share"), ALSOFT_DRIVERS="null")
    started = time.time()
    server = subprocess.Popen([quorvale, "dedicated", "folder", game], cwd=root, env=environment,
                              stdout=open(os.path.join(root, "server.out"), "w"), stderr=subprocess.STDOUT)
    result = {"bricks": BRICKS, "bots": args.bots, "build": args.build}
    sampler = None
    watcher = None
    joiners = []
    try:
        if not wait_for_log(game, "Server running", server, 120):
            raise SystemExit("the server did not start; see " + root)
        result["runningAfterS"] = round(time.time() - started, 2)
        sampler = Sampler(server.pid)
        sampler.start()
        time.sleep(3)
        idle = read_status(server.pid)
        result["rssIdleMiB"] = round(idle["VmRSS"], 1)
        result["hwmAfterLoadMiB"] = round(idle["VmHWM"], 1)

        # The watcher: takes the world, then chats and walks until told to stop.
        chats = "".join("chat ping %d\nsleep %d\n" % (n, CHAT_EVERY_MS) for n in range(args.deadline_s * 1000 // CHAT_EVERY_MS))
        watcher = BotRun(bot, port, "Watcher", "unrecord 17\njoin Watcher\nbricks %d 600000\nmove 1\n%s" % (BRICKS, chats), root)
        # Its whole world is in once it starts chatting (its record shows its first chat request).
        watcher_end = time.time() + 600
        while time.time() < watcher_end and watcher.process.poll() is None:
            with open(watcher.err.name) as err:
                if " holds " in err.read():
                    break
            time.sleep(0.1)
        time.sleep(3)
        before = read_status(server.pid)
        result["rssBeforeJoinsMiB"] = round(before["VmRSS"], 1)

        joins_began = time.time() * 1000
        drops_before = udp_receive_buffer_errors()
        profiler = None
        if args.perf:
            profiler = subprocess.Popen(["perf", "record", "-g", "-q", "-p", str(server.pid), "-o", args.perf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cpu_before = before["cpu"]
        for index in range(args.bots):
            name = "Bot%02d" % index
            stall = "stall %d\n" % args.stall_ms if args.stall_ms else ""
            script = "unrecord 17\njoin %s\n%sbricks %d 600000\nsleep %d\nquit\n" % (name, stall, BRICKS, args.hold_ms)
            # Each from an address of its own, as players on different machines: the server lets one
            # address hold only a few connections that have not joined yet.
            source = "127.0.0.%d" % (10 + index) if args.stagger_ms == 0 else None
            extra = ["--read-every", str(args.read_every_ms)] if args.read_every_ms else []
            joiners.append(BotRun(bot, port, name, script, root, source, extra))
            time.sleep(args.stagger_ms / 1000.0)
        for joiner in joiners:
            joiner.finish(args.deadline_s)
        joins_ended = time.time() * 1000
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait()
        result["udpDatagramsDroppedDuringJoins"] = udp_receive_buffer_errors() - drops_before
        cpu_after = read_status(server.pid)["cpu"]
        time.sleep(6)
        watcher.process.send_signal(signal.SIGTERM)
        watcher.finish(30)
        time.sleep(5)
        after = read_status(server.pid)
        result["rssAfterAllLeftMiB"] = round(after["VmRSS"], 1)
        time.sleep(5)
        result["rssAfterAllLeft10sMiB"] = round(read_status(server.pid)["VmRSS"], 1)
        result["hwmEndMiB"] = round(after["VmHWM"], 1)
        during = sampler.between(joins_began, joins_ended)
        if len(during) > 1:
            result["mainThreadRanDuringJoinsS"] = round((during[-1]["mainRanNs"] - during[0]["mainRanNs"]) / 1e9, 2)
            result["mainThreadWaitedForProcessorS"] = round((during[-1]["mainWaitedNs"] - during[0]["mainWaitedNs"]) / 1e9, 2)
            # The longest wait for a processor within one sampling step (about 100 ms).
            result["mainThreadLongestWaitInASampleMs"] = round(max(
                (b["mainWaitedNs"] - a["mainWaitedNs"]) / 1e6 for a, b in zip(during, during[1:])), 1)
            result["mainThreadBusiestSampleMs"] = round(max(
                (b["mainRanNs"] - a["mainRanNs"]) / 1e6 for a, b in zip(during, during[1:])), 1)
        result["rssPeakDuringJoinsMiB"] = round(max(s["VmRSS"] for s in during), 1) if during else None
        result["afterOverBefore"] = round(result["rssAfterAllLeftMiB"] / result["rssBeforeJoinsMiB"], 3)
        result["afterOverIdle"] = round(result["rssAfterAllLeftMiB"] / result["rssIdleMiB"], 3)
        result["joinsWallS"] = round((joins_ended - joins_began) / 1000, 2)
        result["serverCpuDuringJoinsS"] = round(cpu_after - cpu_before, 2)

        # Every joiner: the whole world, connected to the end (its script ran to its quit).
        per_bot = []
        for joiner in joiners:
            whole = joiner.whole_world_unix()
            per_bot.append({"name": joiner.name, "status": joiner.status,
                            "wholeWorldS": round((whole - joins_began) / 1000, 2) if whole else None,
                            "disconnects": [e[2] for e in joiner.disconnects()],
                            "problem": next((l for l in joiner.log if l.startswith("line ")), "")})
        # A script that ran to its end was connected until its quit (which needs the connection);
        # the disconnection that answers the quit is its last event.
        complete = [b for b in per_bot if b["status"] == 0 and b["wholeWorldS"] is not None and len(b["disconnects"]) <= 1]
        result["botsWithWholeWorldConnected"] = len(complete)
        times = [b["wholeWorldS"] for b in per_bot if b["wholeWorldS"] is not None]
        result["wholeWorldFirstS"] = min(times) if times else None
        result["wholeWorldLastS"] = max(times) if times else None
        result["failedBots"] = [b for b in per_bot if b not in complete]

        # The ticks, as the server reported them to the watcher.
        windows = tick_windows(watcher)
        last_whole = max((j.whole_world_unix() or 0) for j in joiners)
        result["ticksBeforeJoins"] = summarise_ticks([w for w in windows if w[0] < joins_began])
        result["ticksDuringJoins"] = summarise_ticks([w for w in windows if joins_began <= w[0] - 1000 and w[0] <= last_whole + 1000])
        result["ticksAfterJoins"] = summarise_ticks([w for w in windows if w[0] > joins_ended + 1000])
        # Each window, from the joins' start: seconds, mean tick and longest tick (ms).
        result["tickWindows"] = [[round((w[0] - joins_began) / 1000, 2), round(w[1], 1), round(w[2], 1)] for w in windows]

        # Chat lines and object updates reaching each joiner while its world streamed, beside
        # the same joiner's updates in the seconds it stayed holding the whole world.
        sent = chat_sent(watcher)
        delays, own = [], []
        streaming_gaps, holding_gaps = [], []
        for joiner in joiners:
            start, end = joiner.loaded_unix(), joiner.whole_world_unix()
            if start is None or end is None:
                continue
            for _, ms, _, data in joiner.received(6):
                text = chat_text(data)
                at = joiner.unix(ms)
                if text in sent and start <= at <= end:
                    delays.append(at - sent[text])
            updates = [joiner.unix(e[1]) for e in joiner.received(4)]
            streaming_gaps += gaps_between(updates, start, end)
            holding_gaps += gaps_between(updates, end, end + args.hold_ms)
        for _, ms, _, data in watcher.received(6):
            text = chat_text(data)
            if text in sent and joins_began <= watcher.unix(ms) <= last_whole:
                own.append(watcher.unix(ms) - sent[text])
        if delays:
            result["chatToJoinersDuringStream"] = spread(delays)
        if own:
            result["chatBackToWatcherDuringJoins"] = spread(own)
        result["updateGapsWhileStreaming"] = spread(streaming_gaps)
        result["updateGapsWhileHolding"] = spread(holding_gaps)
        watcher_updates = [watcher.unix(e[1]) for e in watcher.received(4)]
        result["watcherUpdateGapsBeforeJoins"] = spread(gaps_between(watcher_updates, joins_began - 3000, joins_began))
        result["watcherUpdateGapsDuringJoins"] = spread(gaps_between(watcher_updates, joins_began, last_whole))
        result["watcherDisconnects"] = [e[2] for e in watcher.disconnects()]
        # The watcher took the world alone and at full rate before the joins: the yardstick for
        # joiners that read seldom.
        watcher_whole, watcher_loaded = watcher.whole_world_unix(), watcher.loaded_unix()
        if watcher_whole and watcher_loaded:
            result["watcherWholeWorldFromLoadedS"] = round((watcher_whole - watcher_loaded) / 1000, 2)
        for entry, joiner in zip(per_bot, joiners):
            whole, loaded = joiner.whole_world_unix(), joiner.loaded_unix()
            entry["wholeWorldFromLoadedS"] = round((whole - loaded) / 1000, 2) if whole and loaded else None
            entry["bytesReceived"] = next((int(l.split(" bytes received")[0].rsplit(" ", 1)[1]) for l in joiner.log
                                           if " bytes received" in l), None)
        result["joiners"] = per_bot
    finally:
        if sampler:
            sampler.running = False
        for run in joiners + ([watcher] if watcher else []):
            if run.process.poll() is None:
                run.process.kill()
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    print(json.dumps(result, indent=1))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(result, out, indent=1)
    return 0 if result.get("botsWithWholeWorldConnected") == args.bots else 1


if __name__ == "__main__":
    sys.exit(main())

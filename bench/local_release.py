"""What the update benchmarks share: the program built for a local HTTPS release server and a
key made for the run (in `<build>/bench-update-build`), and that server publishing one signed
package."""

import base64
import json
import socket
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{argv[0]} failed: {result.stdout[-2000:]}{result.stderr[-2000:]}")
    return result


class LocalRelease:
    """`with LocalRelease(build_dir, work, version, write_package) as release:` builds the
    program, signs the package that `write_package(path)` writes, serves it under a manifest
    of `version` and gives `program`, `endpoint`, `pubkey` and `ca_file`."""

    def __init__(self, build_dir, work, version, write_package):
        self.build_dir, self.work = Path(build_dir), Path(work)
        self.version, self.write_package = version, write_package
        self.server = self.build_dir / "tests" / "support" / "release_server" / "release-server"
        if not self.server.exists():
            sys.exit(f"missing {self.server}: build the target release-server")

    def __enter__(self):
        work = self.work
        run(["minisign", "-G", "-W", "-p", str(work / "k.pub"), "-s", str(work / "k.key")])
        self.pubkey = base64.b64encode((work / "k.pub").read_bytes()).decode()
        port = free_port()
        self.endpoint = f"https://localhost:{port}/latest.json"
        program_build = self.build_dir / "bench-update-build"
        print(f"building the program for {self.endpoint} in {program_build}", flush=True)
        run(["cmake", "-S", str(REPO), "-B", str(program_build), "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCORVANE_BUILD_TESTS=OFF",
             "-DCORVANE_BUILD_BENCH=OFF", "-DCORVANE_BUILD_PACKAGING=OFF",
             "-DCORVANE_UPDATE_CHECK_INTERVAL=14400",
             f"-DCORVANE_UPDATE_ENDPOINT={self.endpoint}", f"-DCORVANE_UPDATE_PUBKEY={self.pubkey}"])
        run(["cmake", "--build", str(program_build), "--target", "corvane-desktop",
             "corvane_web_process"], timeout=1800)
        self.program = program_build / "corvane-desktop"

        www = work / "www"
        www.mkdir()
        self.write_package(www / "pkg")
        run(["minisign", "-S", "-s", str(work / "k.key"), "-m", str(www / "pkg"),
             "-x", str(work / "pkg.minisig")])
        signature = base64.b64encode((work / "pkg.minisig").read_bytes()).decode()
        (www / "latest.json").write_text(json.dumps({"version": self.version, "platforms": {
            "linux-x86_64": {"url": f"https://localhost:{port}/pkg", "signature": signature}}}))
        (work / "tls").mkdir()
        self.process = subprocess.Popen([str(self.server), "--root", str(www), "--port", str(port),
                                         "--tls-dir", str(work / "tls")],
                                        stdout=subprocess.PIPE, text=True)
        self.process.stdout.readline()
        self.ca_file = self.process.stdout.readline().strip()
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)

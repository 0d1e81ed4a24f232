"""A video whose codecs the host lacks: the program asks the desktop's package installer
(PackageKit's session interface) for the missing decoders, once, in front of the window."""

import pytest

from corvane_e2e import html, wait_until

PROBES = {"h264": 'video/mp4; codecs="avc1.42E01E"', "aac": 'audio/mp4; codecs="mp4a.40.2"'}

PAGE = html("<video id=v></video>", f"""
  const probes = {PROBES!r};
  const v = document.getElementById('v');
  report({{event: 'can-play', answers: Object.fromEntries(
      Object.entries(probes).map(([k, t]) => [k, v.canPlayType(t)]))}});
  v.addEventListener('error', () => report({{event: 'error', code: v.error.code}}));
  // Twice: the installer is asked once.
  v.src = '/filme.mp4';
  setTimeout(() => {{ v.src = '/filme.mp4?2'; }}, 500);
""")


# Decoders that a host may have are set aside, as if it had none of them.
WITHOUT_DECODERS = ",".join(f"{name}:NONE" for name in (
    "avdec_h264", "openh264dec", "vah264dec", "v4l2h264dec", "avdec_aac", "avdec_aac_fixed",
    "fdkaacdec", "faad"))

RESOURCES = ["Decodificador de vídeo H.264|gstreamer1(decoder-video/x-h264)()(64bit)",
             "Decodificador de áudio AAC|gstreamer1(decoder-audio/mpeg)(mpegversion=4)()(64bit)"]


def test_missing_codecs_are_asked_of_the_desktops_installer(desktop, web):
    installer = desktop.codec_installer()
    web.page("/", PAGE)
    # Not a decodable file: what counts is what the engine says it can play.
    web.page("/filme.mp4", b"\x00\x00\x00\x18ftypmp42", content_type="video/mp4")
    app = desktop.launch(env={"GST_PLUGIN_FEATURE_RANK": WITHOUT_DECODERS})
    assert web.wait_report({"event": "can-play"})["answers"] == {"h264": "", "aac": ""}
    call = installer.wait_call("InstallGStreamerResources")
    xid, resources, interaction = call["args"]
    assert resources == RESOURCES
    if desktop.backend != "wayland":
        assert xid == app.window(title="Corvane").id
    # The second failure asks nothing again.
    wait_until(lambda: len([r for r in web.reports if r.get("event") == "error"]) >= 2, 20)
    assert len(installer.calls("InstallGStreamerResources")) == 1

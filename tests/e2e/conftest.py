import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))

pytest_plugins = ["corvane_e2e.pytest_plugin"]

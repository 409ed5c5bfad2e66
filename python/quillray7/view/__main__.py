"""python -m quillray7.view scene.json [--port N] [--width W --height H] [--spp N] [--no-browser]"""

import sys

from .cli import main

sys.exit(main())

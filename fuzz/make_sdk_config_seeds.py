#!/usr/bin/env python3
"""Seeds of the sdk_config fuzz target: small eksdk.ini files using every key the SDK reads."""

from seedfiles import write_seeds

SEEDS = {
    "empty.ini": "",
    "groups.ini": "[libekepaper]\n[libekdraw]\n",
    "device.ini": "[libekepaper]\n\n[libekdraw]\nfb=/dev/fb0\nrotation=0\ncfa=none\n",
    "rotated.ini": "[libekdraw]\nrotation=270\nfont-name=Lucida\nfont-size=14\n",
    "cropped.ini": "# the active area of a panel behind a bezel\n[libekdraw]\ncrop-left=10\ncrop-top=20\n"
                   "crop-right=30\ncrop-bottom=40\n",
    "filter.ini": "[libekdraw]\ncfa=GR_BW_TR180\ncrop-left=2\ncrop-bottom=3\nfont-name=Courier\n",
    "numbers.ini": "[libekdraw]\nfont-size=0x18\nrotation=-90\ncrop-top=0x10\n[other]\nrotation=90\n",
}


if __name__ == "__main__":
    write_seeds(SEEDS.items())

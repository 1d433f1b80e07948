"""What the seed scripts share: writing their seeds into the folder the build names."""
import os
import sys


def write_seeds(seeds):
    """seeds: (file name, bytes or text) pairs, written into the folder given as the script's argument."""
    folder = sys.argv[1]
    for name, data in seeds:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

# Checks with Pillow that a picture file embeds an ICC profile byte for byte
# and carries an EXIF Make tag:  CheckEmbedded.py FILE PROFILE.icc MAKE
import sys
from PIL import Image

path, profile, make = sys.argv[1], sys.argv[2], sys.argv[3]
image = Image.open(path)
icc = image.info.get("icc_profile")
with open(profile, "rb") as f:
    wanted = f.read()
problems = []
if icc != wanted:
    problems.append("profile: %s bytes, not the %d of %s" % (len(icc) if icc else "no", len(wanted), profile))
found = image.getexif().get(0x010F)
if found != make:
    problems.append("EXIF Make: %r, not %r" % (found, make))
print("%s: %s" % (path, "; ".join(problems) if problems else "profile and EXIF Make as expected"))
sys.exit(1 if problems else 0)

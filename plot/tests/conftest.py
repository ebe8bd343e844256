"""keydist-plot's tests import the package from the source tree beside them, and their helpers."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.dirname(HERE), HERE]

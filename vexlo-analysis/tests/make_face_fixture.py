"""Writes tiny stand-ins of the face model set into the folder given:
yunet.onnx and sface.onnx with the real files' input and output names,
types and shapes, and manifest.json with their sizes and SHA-256 digests.
With a second argument (the image-text fixture's manifest) it also writes
all-manifest.json, both sets in one file, for the test host.

yunet.onnx answers the same planted anchors for every picture that is not
all black (a black canvas scores 0 everywhere, so it has no faces):

    stride 8,  row 10, col 12: score 0.98, box 64 x 80 centred on (100, 84),
               landmarks (85, 70) (115, 70) (100, 88) (88, 105) (112, 105)
    stride 16, row 5,  col 6:  score 0.90, box 64 x 80 centred on (104, 88):
               overlaps the first by 0.80, so suppression drops it
    stride 8,  row 50, col 60: score 0.70, box 40 x 40 centred on (484, 404):
               decoded, but too weak to be a face
    stride 8,  row 60, col 5:  score 0.50: under the decoding threshold
    stride 32, row 8,  col 14: score 0.90, box 96 x 96 centred on (464, 272)

Scores are sqrt(class * objectness); the two planted factors are given
below. sface.onnx answers fc1 = (mean red, mean green, mean blue, 1 x 125),
so tests can see what the recogniser got.

With --heavy, both models (and, with the image-text script's --heavy, its
models) also run convolutions of about the real models' cost on their input,
for benchmarks; their answers stay the same.
"""
import hashlib
import json
import math
import os
import sys

import onnx
from onnx import TensorProto, helper

from heavy_layers import heavy_nodes

SIDE = 640
STRIDES = (8, 16, 32)
SET = "yunet2023mar-sface2021dec-1"

# (stride, row, col, class score, objectness, centre x, centre y, w, h, landmarks)
PLANTED = [
    (8, 10, 12, 0.98, 0.98, 100, 84, 64, 80, [(85, 70), (115, 70), (100, 88), (88, 105), (112, 105)]),
    (16, 5, 6, 0.90, 0.90, 104, 88, 64, 80, [(89, 74), (119, 74), (104, 92), (92, 109), (116, 109)]),
    (8, 50, 60, 0.70, 0.70, 484, 404, 40, 40, [(474, 396), (494, 396), (484, 404), (476, 414), (492, 414)]),
    (8, 60, 5, 0.50, 0.50, 44, 484, 40, 40, [(34, 476), (54, 476), (44, 484), (36, 494), (52, 494)]),
    (32, 8, 14, 0.90, 0.90, 464, 272, 96, 96, [(440, 250), (488, 250), (464, 280), (446, 300), (482, 300)]),
]


def save(model, path):
    onnx.checker.check_model(model)
    tmp = f"{path}.{os.getpid()}.tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def planted_outputs():
    """{stride: {kind: (shape, flat values)}}"""
    width = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}
    out = {}
    for s in STRIDES:
        n = (SIDE // s) ** 2
        out[s] = {kind: ([1, n, w], [0.0] * (n * w)) for kind, w in width.items()}
    for s, row, col, cls, obj, cx, cy, w, h, marks in PLANTED:
        k = row * (SIDE // s) + col
        o = out[s]
        o["cls"][1][k] = cls
        o["obj"][1][k] = obj
        o["bbox"][1][4 * k:4 * k + 4] = [cx / s - col, cy / s - row, math.log(w / s), math.log(h / s)]
        o["kps"][1][10 * k:10 * k + 10] = [v for x, y in marks for v in (x / s - col, y / s - row)]
    return out


def yunet_model(heavy):
    planted = planted_outputs()
    nodes, inits, outputs = [], [], []
    # gate = min(mean of the canvas * 1000, 1): 0 for a black canvas.
    inits += [
        helper.make_tensor("thousand", TensorProto.FLOAT, [], [1000.0]),
        helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
    ]
    nodes += [
        helper.make_node("ReduceMean", ["input"], ["mean"], keepdims=0),
        helper.make_node("Mul", ["mean", "thousand"], ["scaled"]),
        helper.make_node("Min", ["scaled", "one"], ["gate0"]),
    ]
    gate = "gate0"
    if heavy:
        more, more_inits = heavy_nodes("input", 16, 3, "h")
        nodes += more
        inits += more_inits
        nodes.append(helper.make_node("Add", ["gate0", "h_zero"], ["gate"]))
        gate = "gate"
    for kind in ("cls", "obj", "bbox", "kps"):
        for s in STRIDES:
            name = f"{kind}_{s}"
            shape, values = planted[s][kind]
            inits.append(helper.make_tensor(f"{name}_planted", TensorProto.FLOAT, shape, values))
            if kind == "cls":
                nodes.append(helper.make_node("Mul", [f"{name}_planted", gate], [name]))
            else:
                nodes.append(helper.make_node("Identity", [f"{name}_planted"], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
    order = [f"{k}_{s}" for k in ("cls", "obj", "bbox", "kps") for s in STRIDES]
    outputs.sort(key=lambda o: order.index(o.name))
    graph = helper.make_graph(
        nodes, "yunet",
        inputs=[helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        outputs=outputs, initializer=inits)
    return helper.make_model(graph, producer_name="vexlo-tests", opset_imports=[helper.make_opsetid("", 13)])


def sface_model(heavy):
    nodes = [helper.make_node("ReduceMean", ["data"], ["means"], axes=[2, 3], keepdims=0)]
    inits = [helper.make_tensor("ones", TensorProto.FLOAT, [1, 125], [1.0] * 125)]
    first = "means"
    if heavy:
        more, more_inits = heavy_nodes("data", 64, 5, "h")
        nodes += more
        inits += more_inits
        nodes.append(helper.make_node("Add", ["means", "h_zero"], ["means_h"]))
        first = "means_h"
    nodes.append(helper.make_node("Concat", [first, "ones"], ["fc1"], axis=1))
    graph = helper.make_graph(
        nodes, "sface",
        inputs=[helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
        outputs=[helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, 128])],
        initializer=inits)
    return helper.make_model(graph, producer_name="vexlo-tests", opset_imports=[helper.make_opsetid("", 13)])


def write_json(path, value):
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
    os.replace(tmp, path)


def main(args):
    heavy = "--heavy" in args
    args = [a for a in args if a != "--heavy"]
    out = args[0]
    os.makedirs(out, exist_ok=True)
    save(yunet_model(heavy), os.path.join(out, "yunet.onnx"))
    save(sface_model(heavy), os.path.join(out, "sface.onnx"))
    files = {}
    for name in ["yunet.onnx", "sface.onnx"]:
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        files[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    write_json(os.path.join(out, "manifest.json"), {SET: files})
    if len(args) > 1:
        with open(args[1], encoding="utf-8") as f:
            both = json.load(f)
        both[SET] = files
        write_json(os.path.join(out, "all-manifest.json"), both)


if __name__ == "__main__":
    main(sys.argv[1:])

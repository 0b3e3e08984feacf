"""Writes the tiny ONNX model of the runtime tests to the path given.

Two named inputs of different element types, each with its own output:
    scaled  = pixels * 2 + 0.5    float32 [2, 3]
    shifted = tokens + 7          int64   [4]
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def tiny_model():
    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["pixels", "two"], ["doubled"]),
            helper.make_node("Add", ["doubled", "half"], ["scaled"]),
            helper.make_node("Add", ["tokens", "seven"], ["shifted"]),
        ],
        "tiny",
        inputs=[
            helper.make_tensor_value_info("pixels", TensorProto.FLOAT, [2, 3]),
            helper.make_tensor_value_info("tokens", TensorProto.INT64, [4]),
        ],
        outputs=[
            helper.make_tensor_value_info("scaled", TensorProto.FLOAT, [2, 3]),
            helper.make_tensor_value_info("shifted", TensorProto.INT64, [4]),
        ],
        initializer=[
            helper.make_tensor("two", TensorProto.FLOAT, [], [2.0]),
            helper.make_tensor("half", TensorProto.FLOAT, [], [0.5]),
            helper.make_tensor("seven", TensorProto.INT64, [], [7]),
        ],
    )
    model = helper.make_model(graph, producer_name="vexlo-tests", opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    return model


def main(out):
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    tmp = f"{out}.{os.getpid()}.tmp"
    onnx.save(tiny_model(), tmp)
    os.replace(tmp, out)


if __name__ == "__main__":
    main(sys.argv[1])

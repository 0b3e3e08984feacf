"""Extra work for benchmark stand-ins: a chain of 3 x 3 convolutions over a
model's input whose result is multiplied by 0, so a stand-in costs about as
much as the real model while its answers stay the same."""
import random

from onnx import TensorProto, helper


def heavy_nodes(source, channels, layers, prefix):
    """Convolutions over `source` (3 planes) whose sum times 0 is `prefix`_zero."""
    rng = random.Random(7)
    nodes, inits, x, c = [], [], source, 3
    for i in range(layers):
        w = helper.make_tensor(f"{prefix}_w{i}", TensorProto.FLOAT, [channels, c, 3, 3],
                               [rng.gauss(0, 0.05) for _ in range(channels * c * 9)])
        inits.append(w)
        stride = 2 if i == 0 else 1
        nodes.append(helper.make_node("Conv", [x, w.name], [f"{prefix}_c{i}"], pads=[1, 1, 1, 1],
                                      strides=[stride, stride]))
        nodes.append(helper.make_node("Relu", [f"{prefix}_c{i}"], [f"{prefix}_r{i}"]))
        x, c = f"{prefix}_r{i}", channels
    inits.append(helper.make_tensor(f"{prefix}_nought", TensorProto.FLOAT, [], [0.0]))
    nodes.append(helper.make_node("ReduceSum", [x], [f"{prefix}_sum"], keepdims=0))
    nodes.append(helper.make_node("Mul", [f"{prefix}_sum", f"{prefix}_nought"], [f"{prefix}_zero"]))
    return nodes, inits

"""Writes a tiny stand-in of the image-text model set into the folder given:
vision.onnx, text.onnx and tokenizer.json with the real files' input and
output names, types and shapes, and manifest.json with their sizes and
SHA-256 digests (the form the test host's --model-manifest reads).

The models are chosen so that tests can see what went in:
    image_embeds[0, 0:3]   = the mean of each input plane (red, green, blue)
    image_embeds[0, 3:512] = 1
    text_embeds[0, 0:77]   = input_ids * 1e-6
    text_embeds[0, 77:512] = 1
so a text and a picture always score about 0.9, and after normalising, the
ratios of the first values give back the plane means and the token ids.

The tokenizer has the real file's components (NFC, white space runs to one
blank, lower case; the letters/digits/other split; byte-level symbols; BPE
with the "</w>" word ends; start and end markers 49406 and 49407) and a
small vocabulary: every byte symbol alone and as a word end, and the merges
of a few words.

With --heavy the picture model also runs convolutions of about the real
model's cost on its input, for benchmarks; its answers stay the same.
"""
import hashlib
import json
import os
import sys

import onnx
from onnx import TensorProto, helper

from heavy_layers import heavy_nodes

DIM = 512
TEXT_LEN = 77


def save(model, path):
    onnx.checker.check_model(model)
    tmp = f"{path}.{os.getpid()}.tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def vision_model(heavy):
    ones = helper.make_tensor("ones", TensorProto.FLOAT, [1, DIM - 3], [1.0] * (DIM - 3))
    nodes = [helper.make_node("ReduceMean", ["pixel_values"], ["means4"], axes=[2, 3], keepdims=0)]
    inits = [ones]
    means = "means4"
    if heavy:
        more, more_inits = heavy_nodes("pixel_values", 64, 5, "h")
        nodes += more
        inits += more_inits
        nodes.append(helper.make_node("Add", ["means4", "h_zero"], ["means_h"]))
        means = "means_h"
    nodes.append(helper.make_node("Concat", [means, "ones"], ["image_embeds"], axis=1))
    graph = helper.make_graph(
        nodes,
        "vision",
        inputs=[helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 224, 224])],
        outputs=[helper.make_tensor_value_info("image_embeds", TensorProto.FLOAT, [1, DIM])],
        initializer=inits,
    )
    return helper.make_model(graph, producer_name="vexlo-tests", opset_imports=[helper.make_opsetid("", 13)])


def text_model():
    ones = helper.make_tensor("ones", TensorProto.FLOAT, [1, DIM - TEXT_LEN], [1.0] * (DIM - TEXT_LEN))
    scale = helper.make_tensor("scale", TensorProto.FLOAT, [], [1e-6])
    graph = helper.make_graph(
        [
            helper.make_node("Cast", ["input_ids"], ["ids"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["ids", "scale"], ["small"]),
            helper.make_node("Concat", ["small", "ones"], ["text_embeds"], axis=1),
        ],
        "text",
        inputs=[helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, TEXT_LEN])],
        outputs=[helper.make_tensor_value_info("text_embeds", TensorProto.FLOAT, [1, DIM])],
        initializer=[ones, scale],
    )
    return helper.make_model(graph, producer_name="vexlo-tests", opset_imports=[helper.make_opsetid("", 13)])


def byte_symbols():
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    table, extra = {}, 0
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return [table[b] for b in range(256)]


WORDS = ["a", "photo", "picture", "of", "red", "car", "cat", "the", "beach"]


def tokenizer():
    symbols = byte_symbols()
    vocab = {}
    for s in symbols:
        vocab[s] = len(vocab)
    for s in symbols:
        vocab[s + "</w>"] = len(vocab)
    merges = []
    # Each word merged from the left, the last symbol carrying the word end.
    for word in WORDS:
        parts = list(word[:-1]) + [word[-1] + "</w>"]
        while len(parts) > 1:
            a, b = parts[0], parts[1]
            merged = a + b
            if f"{a} {b}" not in merges:
                merges.append(f"{a} {b}")
            if merged not in vocab:
                vocab[merged] = len(vocab)
            parts = [merged] + parts[2:]
    vocab["<|startoftext|>"] = 49406
    vocab["<|endoftext|>"] = 49407
    special = lambda content, i: {
        "id": i, "content": content, "single_word": False, "lstrip": False, "rstrip": False,
        "normalized": True, "special": True,
    }
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special("<|startoftext|>", 49406), special("<|endoftext|>", 49407)],
        "normalizer": {
            "type": "Sequence",
            "normalizers": [
                {"type": "NFC"},
                {"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "},
                {"type": "Lowercase"},
            ],
        },
        "pre_tokenizer": {
            "type": "Sequence",
            "pretokenizers": [
                {
                    "type": "Split",
                    "pattern": {"Regex": "'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+"},
                    "behavior": "Removed",
                    "invert": True,
                },
                {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False},
            ],
        },
        "post_processor": {
            "type": "RobertaProcessing",
            "sep": ["<|endoftext|>", 49407],
            "cls": ["<|startoftext|>", 49406],
            "trim_offsets": False,
            "add_prefix_space": False,
        },
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {
            "type": "BPE",
            "dropout": None,
            "unk_token": "<|endoftext|>",
            "continuing_subword_prefix": "",
            "end_of_word_suffix": "</w>",
            "fuse_unk": False,
            "byte_fallback": False,
            "vocab": vocab,
            "merges": merges,
        },
    }


def main(args):
    heavy = "--heavy" in args
    out = [a for a in args if a != "--heavy"][0]
    os.makedirs(out, exist_ok=True)
    save(vision_model(heavy), os.path.join(out, "vision.onnx"))
    save(text_model(), os.path.join(out, "text.onnx"))
    tmp = os.path.join(out, f"tokenizer.json.{os.getpid()}.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(tokenizer(), f, ensure_ascii=False, indent=2)
    os.replace(tmp, os.path.join(out, "tokenizer.json"))
    files = {}
    for name in ["vision.onnx", "text.onnx", "tokenizer.json"]:
        with open(os.path.join(out, name), "rb") as f:
            data = f.read()
        files[name] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    tmp = os.path.join(out, f"manifest.json.{os.getpid()}.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump({"clip-b32-q8-1": files}, f, indent=2)
    os.replace(tmp, os.path.join(out, "manifest.json"))


if __name__ == "__main__":
    main(sys.argv[1:])

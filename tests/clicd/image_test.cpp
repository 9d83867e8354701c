// Images through the OpenCL ICD loader, as an application moves image data: for every supported
// format and every image type, strided and twiddled, an image is written from host memory and
// read back, written in part, copied to another image and through a buffer, and filled; every
// byte read back is compared with a host model of the image. The same for every mip level of the
// types that have levels; the checks of origins, regions and copies with their codes and texts;
// maps and unmaps; the supported-format lists of every type and flag set against creation.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "deferred_work.h"
#include "icd_fixture.h"

#include <CL/cl_egl.h>

#include "vltegl_test.h"

namespace {

constexpr cl_channel_order kNV21 = 0x40D0;
constexpr cl_channel_order kYV12 = 0x40D1;

size_t ChannelSize(cl_channel_type t)
{
	switch (t)
	{
		case CL_UNORM_INT8: case CL_SIGNED_INT8: case CL_UNSIGNED_INT8: return 1;
		case CL_UNORM_INT16: case CL_SIGNED_INT16: case CL_UNSIGNED_INT16: case CL_HALF_FLOAT: return 2;
		default: return 4;
	}
}

size_t Channels(cl_channel_order o)
{
	return o == CL_RGBA ? 4 : (o == CL_RG ? 2 : 1);
}

bool IsYUV(const cl_image_format& f) { return f.image_channel_order == kNV21 || f.image_channel_order == kYV12; }

// Row y of layer (or slice) z of a mapped region: a 1D array's layers lie one row pitch apart.
uint8_t* MappedRow(uint8_t* mapped, cl_mem_object_type type, size_t rowPitch, size_t slicePitch, size_t y, size_t z)
{
	return type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? mapped + y * rowPitch : mapped + z * slicePitch + y * rowPitch;
}

// A host model of an image: tight rows of row bytes, rows then slices (layers).
struct Model
{
	size_t element, extent[3];
	bool yuv;
	std::vector<uint8_t> bytes;
	size_t X(size_t pixels) const { return yuv ? pixels + pixels / 2 : pixels * element; }
	size_t Row() const { return X(extent[0]); }
	uint8_t* At(size_t x, size_t y, size_t z) { return &bytes[(z * extent[1] + y) * Row() + X(x)]; }
	// Copies a tight box of region bytes into the model at origin, and out of it.
	void Put(const size_t* origin, const size_t* region, const uint8_t* src)
	{
		const size_t row = X(region[0]);
		for (size_t z = 0; z < region[2]; z++)
			for (size_t y = 0; y < region[1]; y++)
				std::memcpy(At(origin[0], origin[1] + y, origin[2] + z), src + (z * region[1] + y) * row, row);
	}
	std::vector<uint8_t> Get(const size_t* origin, const size_t* region)
	{
		const size_t row = X(region[0]);
		std::vector<uint8_t> out(row * region[1] * region[2]);
		for (size_t z = 0; z < region[2]; z++)
			for (size_t y = 0; y < region[1]; y++)
				std::memcpy(&out[(z * region[1] + y) * row], At(origin[0], origin[1] + y, origin[2] + z), row);
		return out;
	}
};

// A format of the mip-level tests with a fill colour and the element it fills.
struct MipFormat
{
	cl_image_format format;
	size_t element;
	uint32_t colour[4];
	std::vector<uint8_t> filled;
};

uint32_t Bits(float f)
{
	uint32_t u = 0;
	std::memcpy(&u, &f, 4);
	return u;
}

const std::vector<MipFormat>& MipFormats()
{
	static const std::vector<MipFormat> formats = [] {
		std::vector<MipFormat> v;
		v.push_back({{CL_RGBA, CL_UNORM_INT8}, 4, {Bits(1.0f), 0, Bits(1.0f), 0}, {0xFF, 0x00, 0xFF, 0x00}});
		v.push_back({{CL_R, CL_UNSIGNED_INT8}, 1, {0x5A, 1, 2, 3}, {0x5A}});
		MipFormat f{{CL_RGBA, CL_FLOAT}, 16, {Bits(0.5f), Bits(-2.0f), Bits(3.0f), Bits(1.0f)}, {}};
		for (uint32_t w : f.colour)
			f.filled.insert(f.filled.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
		v.push_back(f);
		return v;
	}();
	return formats;
}

// An image type with its level-0 size: width, then height (layers of a 1D array), then depth
// (layers of a 2D array). Levels halve the width and the height of the types that have one; the
// layers and a 3D image's depth stay.
struct MipType
{
	cl_mem_object_type type;
	const char* name;
	size_t extent[3];
};

const MipType kMipTypes[] = {
	{CL_MEM_OBJECT_IMAGE1D, "1D", {8, 1, 1}},
	{CL_MEM_OBJECT_IMAGE1D_ARRAY, "1D array", {8, 3, 1}},
	{CL_MEM_OBJECT_IMAGE2D, "2D", {8, 6, 1}},
	{CL_MEM_OBJECT_IMAGE2D_ARRAY, "2D array", {8, 6, 3}},
	{CL_MEM_OBJECT_IMAGE3D, "3D", {8, 6, 3}},
};

constexpr cl_uint kLevels = 3;

size_t Halve(size_t v, cl_uint level) { return (v >> level) != 0 ? v >> level : 1; }

// The origin words of coordinates c on a level: x, y and z as the type has them, the level in the
// word after them.
void MipOrigin(cl_mem_object_type type, const size_t* c, cl_uint level, size_t* o)
{
	o[0] = c[0];
	o[1] = o[2] = o[3] = 0;
	switch (type)
	{
		case CL_MEM_OBJECT_IMAGE1D: o[1] = level; break;
		case CL_MEM_OBJECT_IMAGE1D_ARRAY:
		case CL_MEM_OBJECT_IMAGE2D: o[1] = c[1]; o[2] = level; break;
		default: o[1] = c[1]; o[2] = c[2]; o[3] = level; break;
	}
}

class ImageIcdTest : public IcdTest
{
protected:
	// The EGL image extension's entry points, looked up through the loader by name as an
	// application would; none is null.
	void EGLEntries(clCreateFromEGLImageKHR_fn* create, clEnqueueAcquireEGLObjectsKHR_fn* acquire,
	                clEnqueueReleaseEGLObjectsKHR_fn* release) const
	{
		*create = reinterpret_cast<clCreateFromEGLImageKHR_fn>(
		    clGetExtensionFunctionAddressForPlatform(platform_, "clCreateFromEGLImageKHR"));
		*acquire = reinterpret_cast<clEnqueueAcquireEGLObjectsKHR_fn>(
		    clGetExtensionFunctionAddressForPlatform(platform_, "clEnqueueAcquireEGLObjectsKHR"));
		*release = reinterpret_cast<clEnqueueReleaseEGLObjectsKHR_fn>(
		    clGetExtensionFunctionAddressForPlatform(platform_, "clEnqueueReleaseEGLObjectsKHR"));
		ASSERT_NE(*create, nullptr);
		ASSERT_NE(*acquire, nullptr);
		ASSERT_NE(*release, nullptr);
	}
	void Start()
	{
		cl_int err = 1;
		context_ = clCreateContext(nullptr, 1, &device_, IcdKeepNote, &notes_, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		queue_ = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
	}
	void Stop()
	{
		EXPECT_EQ(clReleaseCommandQueue(queue_), CL_SUCCESS);
		EXPECT_EQ(clReleaseContext(context_), CL_SUCCESS);
	}
	// The descriptor of an image of the type with the model's extent (on the buffer, if any).
	static cl_image_desc Desc(cl_mem_object_type type, const Model& m, cl_mem buffer)
	{
		cl_image_desc desc{};
		desc.image_type = type;
		desc.image_width = m.extent[0];
		if (type == CL_MEM_OBJECT_IMAGE1D_ARRAY) desc.image_array_size = m.extent[1];
		else if (type != CL_MEM_OBJECT_IMAGE1D && type != CL_MEM_OBJECT_IMAGE1D_BUFFER) desc.image_height = m.extent[1];
		if (type == CL_MEM_OBJECT_IMAGE3D) desc.image_depth = m.extent[2];
		if (type == CL_MEM_OBJECT_IMAGE2D_ARRAY) desc.image_array_size = m.extent[2];
		desc.buffer = buffer;
		return desc;
	}
	cl_mem Make(const cl_image_format& f, cl_mem_object_type type, const Model& m, cl_mem buffer = nullptr)
	{
		const cl_image_desc desc = Desc(type, m, buffer);
		cl_int err = 1;
		cl_mem image = clCreateImage(context_, buffer != nullptr ? 0 : CL_MEM_READ_ONLY, &f, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return image;
	}
	// A user event of the context, kept in *events for the test to release.
	cl_event UserEvent(std::vector<cl_event>* events)
	{
		cl_int err = 1;
		cl_event e = clCreateUserEvent(context_, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		events->push_back(e);
		return e;
	}
	// Cuts the model's extent to the dimensions the type has and fills it with random bytes.
	void FillForType(Model* m, cl_mem_object_type type)
	{
		if (type == CL_MEM_OBJECT_IMAGE1D || type == CL_MEM_OBJECT_IMAGE1D_BUFFER) m->extent[1] = 1;
		if (type != CL_MEM_OBJECT_IMAGE3D && type != CL_MEM_OBJECT_IMAGE2D_ARRAY) m->extent[2] = 1;
		m->bytes.resize(m->Row() * m->extent[1] * m->extent[2]);
		for (auto& b : m->bytes) b = static_cast<uint8_t>(rng_());
	}
	// *image: an image of the format and type holding the model's bytes; *backing: the buffer of
	// its own an image on a buffer lies in, else null.
	void MakeWritten(const cl_image_format& f, cl_mem_object_type type, const Model& m, cl_mem* image, cl_mem* backing)
	{
		*backing = nullptr;
		if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER)
		{
			cl_int err = 1;
			*backing = clCreateBuffer(context_, CL_MEM_READ_WRITE, m.bytes.size(), nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
		}
		*image = Make(f, type, m, *backing);
		ASSERT_NE(*image, nullptr);
		const size_t zero[3] = {0, 0, 0};
		ASSERT_EQ(clEnqueueWriteImage(queue_, *image, CL_TRUE, zero, m.extent, 0, 0, m.bytes.data(), 0, nullptr,
		                              nullptr),
		          CL_SUCCESS);
	}
	std::vector<uint8_t> ReadAll(cl_mem image, const Model& m)
	{
		std::vector<uint8_t> out(m.bytes.size(), 0xEE);
		const size_t origin[3] = {0, 0, 0};
		EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, m.extent, 0, 0, out.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		return out;
	}
	// Every step of the round trip for one format and type.
	void RoundTrip(const cl_image_format& f, cl_mem_object_type type, const char* what)
	{
		SCOPED_TRACE(what);
		SCOPED_TRACE(::testing::Message() << "format " << std::hex << f.image_channel_order << "/"
		                                  << f.image_channel_data_type << " type " << type);
		Model m{ChannelSize(f.image_channel_data_type) * Channels(f.image_channel_order), {7, 5, 3}, IsYUV(f), {}};
		if (m.yuv) m.element = 1;
		FillForType(&m, type);

		cl_mem backing[2] = {nullptr, nullptr};
		if (type == CL_MEM_OBJECT_IMAGE1D_BUFFER)
		{
			for (cl_mem& mem : backing)
			{
				cl_int err = 1;
				mem = clCreateBuffer(context_, CL_MEM_READ_WRITE, m.bytes.size(), nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
			}
		}
		cl_mem a = Make(f, type, m, backing[0]), b = Make(f, type, m, backing[1]);
		ASSERT_NE(a, nullptr);
		ASSERT_NE(b, nullptr);
		const size_t zero[3] = {0, 0, 0};
		// Whole image from host memory and back.
		ASSERT_EQ(clEnqueueWriteImage(queue_, a, CL_TRUE, zero, m.extent, 0, 0, m.bytes.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(ReadAll(a, m), m.bytes);
		// A part written with a padded host row pitch.
		const size_t origin[3] = {2, m.extent[1] > 1 ? 1u : 0u, m.extent[2] > 1 ? 1u : 0u};
		const size_t region[3] = {4, m.extent[1] > 1 ? m.extent[1] - 2 : 1, m.extent[2] > 1 ? m.extent[2] - 1 : 1};
		const size_t row = m.X(region[0]);
		std::vector<uint8_t> part(row * region[1] * region[2]);
		for (auto& v : part) v = static_cast<uint8_t>(rng_());
		std::vector<uint8_t> padded((row + 3) * region[1] * region[2], 0);
		for (size_t r = 0; r < region[1] * region[2]; r++) std::memcpy(&padded[r * (row + 3)], &part[r * row], row);
		const bool oneDArray = type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
		ASSERT_EQ(clEnqueueWriteImage(queue_, a, CL_TRUE, origin, region, oneDArray ? 0 : row + 3,
		                              oneDArray ? row + 3 : 0, padded.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		m.Put(origin, region, part.data());
		EXPECT_EQ(ReadAll(a, m), m.bytes);
		// Image to image, image to buffer and buffer to image.
		EXPECT_EQ(clEnqueueCopyImage(queue_, a, b, zero, zero, m.extent, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(ReadAll(b, m), m.bytes);
		cl_int err = 1;
		cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, m.bytes.size() + 16, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, a, buffer, zero, m.extent, 16, 0, nullptr, nullptr), CL_SUCCESS);
		std::vector<uint8_t> linear(m.bytes.size());
		EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 16, linear.size(), linear.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(linear, m.bytes);
		std::vector<uint8_t> zeros(m.bytes.size(), 0);
		EXPECT_EQ(clEnqueueWriteImage(queue_, b, CL_TRUE, zero, m.extent, 0, 0, zeros.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(clEnqueueCopyBufferToImage(queue_, buffer, b, 16, zero, m.extent, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(ReadAll(b, m), m.bytes);
		// A fill of the part with a colour whose element bytes are known.
		if (!m.yuv)
		{
			const bool isFloat = f.image_channel_data_type == CL_UNORM_INT8 ||
			                     f.image_channel_data_type == CL_UNORM_INT16 ||
			                     f.image_channel_data_type == CL_HALF_FLOAT || f.image_channel_data_type == CL_FLOAT;
			const float fc[4] = {1.0f, 0.0f, 1.0f, 0.0f};
			// In the range of every integer type (saturation has a test of its own).
			const uint32_t ic[4] = {0x71u, 0x62u, 0x53u, 0x44u};
			std::vector<uint8_t> element;
			const size_t cs = ChannelSize(f.image_channel_data_type);
			for (size_t c = 0; c < Channels(f.image_channel_order); c++)
			{
				uint8_t v[4] = {};
				if (!isFloat) std::memcpy(v, &ic[c], 4);
				else if (f.image_channel_data_type == CL_FLOAT) std::memcpy(v, &fc[c], 4);
				else if (f.image_channel_data_type == CL_HALF_FLOAT) { if (fc[c] == 1.0f) v[1] = 0x3C; }
				else if (fc[c] == 1.0f) std::memset(v, 0xFF, 4);
				element.insert(element.end(), v, v + cs);
			}
			ASSERT_EQ(element.size(), m.element);
			EXPECT_EQ(clEnqueueFillImage(queue_, a, isFloat ? static_cast<const void*>(fc) : ic, origin, region, 0,
			                             nullptr, nullptr),
			          CL_SUCCESS);
			std::vector<uint8_t> filled(part.size());
			for (size_t k = 0; k < filled.size(); k += m.element) std::memcpy(&filled[k], element.data(), m.element);
			m.Put(origin, region, filled.data());
			EXPECT_EQ(ReadAll(a, m), m.bytes);
		}
		// The part mapped for reading and writing: its bytes, then changed through the mapping.
		{
			size_t rowPitch = 0, slicePitch = 0;
			cl_int mapErr = 1;
			auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, a, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, origin,
			                                                       region, &rowPitch, &slicePitch, 0, nullptr, nullptr,
			                                                       &mapErr));
			ASSERT_EQ(mapErr, CL_SUCCESS);
			ASSERT_NE(mapped, nullptr);
			std::vector<uint8_t> change(part.size());
			for (auto& v : change) v = static_cast<uint8_t>(rng_());
			for (size_t z = 0; z < region[2]; z++)
				for (size_t y = 0; y < region[1]; y++)
				{
					uint8_t* at = MappedRow(mapped, type, rowPitch, slicePitch, y, z);
					EXPECT_EQ(std::memcmp(at, m.At(origin[0], origin[1] + y, origin[2] + z), row), 0) << y << " " << z;
					std::memcpy(at, &change[(z * region[1] + y) * row], row);
				}
			EXPECT_EQ(clEnqueueUnmapMemObject(queue_, a, mapped, 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
			m.Put(origin, region, change.data());
			EXPECT_EQ(ReadAll(a, m), m.bytes);
		}
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(a), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(b), CL_SUCCESS);
		for (cl_mem mem : backing)
			if (mem != nullptr) { EXPECT_EQ(clReleaseMemObject(mem), CL_SUCCESS); }
	}
	void EveryFormatAndType(const char* what, size_t layoutSize)
	{
		Start();
		// The layout in use, seen in the size of a 7 x 5 RGBA8 image.
		const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
		cl_int err = 1;
		cl_mem probe = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 7, 5, 0, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		size_t size = 0;
		EXPECT_EQ(clGetMemObjectInfo(probe, CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
		EXPECT_EQ(size, layoutSize);
		EXPECT_EQ(clReleaseMemObject(probe), CL_SUCCESS);
		// Each type with the formats its read-only list gives: the YUV pair besides the 34 for 2D.
		const cl_mem_object_type types[] = {CL_MEM_OBJECT_IMAGE1D,       CL_MEM_OBJECT_IMAGE1D_ARRAY,
		                                    CL_MEM_OBJECT_IMAGE2D,       CL_MEM_OBJECT_IMAGE2D_ARRAY,
		                                    CL_MEM_OBJECT_IMAGE3D,       CL_MEM_OBJECT_IMAGE1D_BUFFER};
		for (cl_mem_object_type type : types)
		{
			cl_image_format formats[64] = {};
			cl_uint n = 0;
			ASSERT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_ONLY, type, 64, formats, &n), CL_SUCCESS);
			ASSERT_EQ(n, type == CL_MEM_OBJECT_IMAGE2D ? 36u : 34u);
			for (cl_uint i = 0; i < n; i++) RoundTrip(formats[i], type, what);
		}
		Stop();
	}
	// The runtime reads its app hints when it comes up: brought down first.
	void Restart()
	{
		EXPECT_EQ(clRetainDevice(device_), CL_SUCCESS);
		EXPECT_EQ(clReleaseDevice(device_), CL_SUCCESS);
	}

	cl_mem MakeMipmapped(const MipFormat& f, const MipType& t)
	{
		cl_image_desc desc{};
		desc.image_type = t.type;
		desc.image_width = t.extent[0];
		desc.num_mip_levels = kLevels;
		if (t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) desc.image_array_size = t.extent[1];
		if (t.type == CL_MEM_OBJECT_IMAGE2D || t.type == CL_MEM_OBJECT_IMAGE2D_ARRAY || t.type == CL_MEM_OBJECT_IMAGE3D)
			desc.image_height = t.extent[1];
		if (t.type == CL_MEM_OBJECT_IMAGE2D_ARRAY) desc.image_array_size = t.extent[2];
		if (t.type == CL_MEM_OBJECT_IMAGE3D) desc.image_depth = t.extent[2];
		cl_int err = 1;
		cl_mem image = clCreateImage(context_, CL_MEM_READ_WRITE, &f.format, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return image;
	}
	std::vector<Model> LevelModels(const MipFormat& f, const MipType& t)
	{
		std::vector<Model> levels;
		const bool halvesHeight = t.type != CL_MEM_OBJECT_IMAGE1D && t.type != CL_MEM_OBJECT_IMAGE1D_ARRAY;
		for (cl_uint l = 0; l < kLevels; l++)
		{
			Model m{f.element, {Halve(t.extent[0], l), halvesHeight ? Halve(t.extent[1], l) : t.extent[1], t.extent[2]},
			        false, {}};
			m.bytes.resize(m.extent[0] * m.extent[1] * m.extent[2] * m.element);
			for (auto& b : m.bytes) b = static_cast<uint8_t>(rng_());
			levels.push_back(m);
		}
		return levels;
	}
	std::vector<uint8_t> ReadLevel(cl_mem image, const MipType& t, const Model& m, cl_uint level)
	{
		std::vector<uint8_t> out(m.bytes.size(), 0xEE);
		const size_t zero[3] = {0, 0, 0};
		size_t origin[4];
		MipOrigin(t.type, zero, level, origin);
		EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, m.extent, 0, 0, out.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		return out;
	}
	void ExpectLevels(cl_mem image, const MipType& t, const std::vector<Model>& models, const char* what)
	{
		for (cl_uint l = 0; l < kLevels; l++)
		{
			EXPECT_EQ(ReadLevel(image, t, models[l], l), models[l].bytes) << what << ", level " << l;
		}
	}

	// Every operation on every level of one format and type, each level checked against its model.
	void Levels(const MipFormat& f, const MipType& t)
	{
		SCOPED_TRACE(::testing::Message() << t.name << " format " << std::hex << f.format.image_channel_order << "/"
		                                  << f.format.image_channel_data_type);
		cl_mem a = MakeMipmapped(f, t), b = MakeMipmapped(f, t);
		ASSERT_NE(a, nullptr);
		ASSERT_NE(b, nullptr);
		std::vector<Model> ma = LevelModels(f, t), mb = LevelModels(f, t);
		const size_t zero[3] = {0, 0, 0};
		size_t origin[4], other[4];
		// Each level written whole, then every level read: none reaches another.
		for (cl_uint l = 0; l < kLevels; l++)
		{
			MipOrigin(t.type, zero, l, origin);
			ASSERT_EQ(clEnqueueWriteImage(queue_, a, CL_TRUE, origin, ma[l].extent, 0, 0, ma[l].bytes.data(), 0,
			                              nullptr, nullptr),
			          CL_SUCCESS);
			ASSERT_EQ(clEnqueueWriteImage(queue_, b, CL_TRUE, origin, mb[l].extent, 0, 0, mb[l].bytes.data(), 0,
			                              nullptr, nullptr),
			          CL_SUCCESS);
		}
		ExpectLevels(a, t, ma, "written");
		// Level 1 of a copied whole into level 1 of b, and level 2 of a into level 0 of b at (1, 1, 1)
		// as far as the type has those coordinates.
		MipOrigin(t.type, zero, 1, origin);
		EXPECT_EQ(clEnqueueCopyImage(queue_, a, b, origin, origin, ma[1].extent, 0, nullptr, nullptr), CL_SUCCESS);
		mb[1].bytes = ma[1].bytes;
		const size_t at[3] = {1, t.extent[1] > 1 ? 1u : 0u, t.extent[2] > 1 ? 1u : 0u};
		MipOrigin(t.type, zero, 2, origin);
		MipOrigin(t.type, at, 0, other);
		size_t region[3] = {ma[2].extent[0], ma[2].extent[1], ma[2].extent[2] - at[2]};
		if (t.type == CL_MEM_OBJECT_IMAGE1D_ARRAY) region[1] = ma[2].extent[1] - at[1];
		EXPECT_EQ(clEnqueueCopyImage(queue_, a, b, origin, other, region, 0, nullptr, nullptr), CL_SUCCESS);
		mb[0].Put(at, region, ma[2].Get(zero, region).data());
		ExpectLevels(b, t, mb, "copied");
		// Level 2 of a into a buffer (after 8 bytes), and from there into level 1 of b at (1, 0, 0).
		cl_int err = 1;
		cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 8 + ma[2].bytes.size(), nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, a, buffer, origin, ma[2].extent, 8, 0, nullptr, nullptr),
		          CL_SUCCESS);
		std::vector<uint8_t> linear(ma[2].bytes.size());
		EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 8, linear.size(), linear.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(linear, ma[2].bytes);
		const size_t one[3] = {1, 0, 0};
		MipOrigin(t.type, one, 1, other);
		EXPECT_EQ(clEnqueueCopyBufferToImage(queue_, buffer, b, 8, other, ma[2].extent, 0, nullptr, nullptr),
		          CL_SUCCESS);
		mb[1].Put(one, ma[2].extent, ma[2].bytes.data());
		ExpectLevels(b, t, mb, "copied through a buffer");
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
		// A fill of level 1 of a from (1, 0, 0) to its end in x.
		MipOrigin(t.type, one, 1, origin);
		const size_t fillRegion[3] = {ma[1].extent[0] - 1, ma[1].extent[1], ma[1].extent[2]};
		EXPECT_EQ(clEnqueueFillImage(queue_, a, f.colour, origin, fillRegion, 0, nullptr, nullptr), CL_SUCCESS);
		std::vector<uint8_t> filled;
		for (size_t i = 0; i < fillRegion[0] * fillRegion[1] * fillRegion[2]; i++)
			filled.insert(filled.end(), f.filled.begin(), f.filled.end());
		ma[1].Put(one, fillRegion, filled.data());
		ExpectLevels(a, t, ma, "filled");
		// Level 2 of a mapped for reading and writing: its bytes, then changed through the mapping.
		MipOrigin(t.type, zero, 2, origin);
		size_t rowPitch = 0, slicePitch = 0;
		auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, a, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, origin,
		                                                       ma[2].extent, &rowPitch, &slicePitch, 0, nullptr,
		                                                       nullptr, &err));
		ASSERT_EQ(err, CL_SUCCESS);
		ASSERT_NE(mapped, nullptr);
		Model& m2 = ma[2];
		const size_t row = m2.extent[0] * m2.element;
		std::vector<uint8_t> change(m2.bytes.size());
		for (auto& v : change) v = static_cast<uint8_t>(rng_());
		for (size_t z = 0; z < m2.extent[2]; z++)
			for (size_t y = 0; y < m2.extent[1]; y++)
			{
				uint8_t* p = mapped + z * slicePitch + y * rowPitch;
				EXPECT_EQ(std::memcmp(p, m2.At(0, y, z), row), 0) << "mapped row " << y << " " << z;
				std::memcpy(p, &change[(z * m2.extent[1] + y) * row], row);
			}
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, a, mapped, 0, nullptr, nullptr), CL_SUCCESS);
		ma[2].bytes = change;
		ExpectLevels(a, t, ma, "mapped");
		EXPECT_EQ(clReleaseMemObject(a), CL_SUCCESS);
		EXPECT_EQ(clReleaseMemObject(b), CL_SUCCESS);
	}

	cl_context context_ = nullptr;
	cl_command_queue queue_ = nullptr;
	std::vector<std::string> notes_;
	std::mt19937 rng_{12345};
};

// Copies go to the transfer queue (the default) where the objects qualify, else to the CPU.
TEST_F(ImageIcdTest, EveryFormatAndTypeStrided)
{
	SvcTestClearCalls();
	EveryFormatAndType("strided", 7 * 5 * 4);
	EXPECT_FALSE(SvcTestCallsOf("QLXQueueTransfer").empty());
	EXPECT_EQ(SvcTestTransferFaultCount(), 0u);
}

TEST_F(ImageIcdTest, EveryFormatAndTypeTwiddled)
{
	SvcTestSetAppHint(nullptr, "UseStridedTextures", "0");
	Restart();
	SvcTestClearCalls();
	EveryFormatAndType("twiddled", 8 * 8 * 4);
	EXPECT_FALSE(SvcTestCallsOf("QLXQueueTransfer").empty());
	EXPECT_EQ(SvcTestTransferFaultCount(), 0u);
	SvcTestClearAppHints();
}

// The same round trips with every copy on the CPU.
TEST_F(ImageIcdTest, EveryFormatAndTypeOnTheCPU)
{
	for (const char* strided : {"1", "0"})
	{
		SvcTestSetAppHint(nullptr, "UseTransferQueue", "0");
		SvcTestSetAppHint(nullptr, "UseStridedTextures", strided);
		Restart();
		SvcTestClearCalls();
		EveryFormatAndType(strided[0] == '1' ? "strided on the CPU" : "twiddled on the CPU",
		                   strided[0] == '1' ? 7 * 5 * 4 : 8 * 8 * 4);
		EXPECT_TRUE(SvcTestCallsOf("QLXQueueTransfer").empty());
		SvcTestClearAppHints();
	}
}

struct Path
{
	const char* name;
	const char* stridedTextures;
	const char* transferQueue;
};

const Path kPaths[] = {
	{"strided, transfer queue", "1", "1"},
	{"twiddled, transfer queue", "0", "1"},
	{"strided, CPU", "1", "0"},
	{"twiddled, CPU", "0", "0"},
};

// Mip levels: for every image type that has them, in the strided and the twiddled layout, with
// copies on the transfer queue and on the CPU, every level is written, read, copied within and
// across images and levels, copied to and from buffers, filled and mapped at the level its origin
// names; every byte of every level read back is compared with a model of that level, so that work
// on one level that reaches another shows too.
TEST_F(ImageIcdTest, EveryLevelOfEveryTypeRoundTrips)
{
	for (const Path& p : kPaths)
	{
		SCOPED_TRACE(p.name);
		SvcTestSetAppHint(nullptr, "UseStridedTextures", p.stridedTextures);
		SvcTestSetAppHint(nullptr, "UseTransferQueue", p.transferQueue);
		Restart();
		SvcTestClearCalls();
		Start();
		size_t queueCopies = 0;  // copies of the types the transfer queue takes (all but 3D), four each
		for (const MipType& t : kMipTypes)
			for (const MipFormat& f : MipFormats())
			{
				Levels(f, t);
				queueCopies += t.type != CL_MEM_OBJECT_IMAGE3D && p.transferQueue[0] == '1' ? 4 : 0;
			}
		EXPECT_TRUE(notes_.empty()) << notes_.front();
		Stop();
		// Each copy the queue takes ends in one submission at least.
		EXPECT_GE(SvcTestCallsOf("QLXSubmitTransfer").size(), queueCopies);
		EXPECT_EQ(SvcTestCallsOf("QLXQueueTransfer").empty(), p.transferQueue[0] == '0');
		EXPECT_EQ(SvcTestTransferFaultCount(), 0u);
		SvcTestClearAppHints();
	}
}

const cl_mem_object_type kEveryType[] = {CL_MEM_OBJECT_IMAGE1D,       CL_MEM_OBJECT_IMAGE1D_ARRAY,
                                         CL_MEM_OBJECT_IMAGE1D_BUFFER, CL_MEM_OBJECT_IMAGE2D,
                                         CL_MEM_OBJECT_IMAGE2D_ARRAY,  CL_MEM_OBJECT_IMAGE3D};

constexpr uint32_t Int(int32_t v) { return static_cast<uint32_t>(v); }

// A fill colour of an integer channel type and each channel as the image holds it: saturated to
// the type, the signed types reading the colour as cl_int4 and the unsigned ones as cl_uint4.
struct IntegerFill
{
	cl_channel_type type;
	uint32_t colour[4];
	uint32_t stored[4];
};

const IntegerFill kIntegerFills[] = {
	{CL_UNSIGNED_INT8, {300, 70000, 5, 0xFFFFFFFFu}, {0xFF, 0xFF, 0x05, 0xFF}},
	{CL_UNSIGNED_INT8, {255, 256, 0, 0x80000000u}, {0xFF, 0xFF, 0x00, 0xFF}},
	{CL_UNSIGNED_INT16, {300, 70000, 5, 0xFFFFFFFFu}, {0x012C, 0xFFFF, 0x0005, 0xFFFF}},
	{CL_UNSIGNED_INT16, {65535, 65536, 0, 0x80000000u}, {0xFFFF, 0xFFFF, 0x0000, 0xFFFF}},
	{CL_UNSIGNED_INT32, {300, 70000, 5, 0xFFFFFFFFu}, {300, 70000, 5, 0xFFFFFFFFu}},
	{CL_SIGNED_INT8, {Int(-40000), 40000, 100000, Int(-1)}, {0x80, 0x7F, 0x7F, 0xFF}},
	{CL_SIGNED_INT8, {Int(-128), 127, Int(-129), 128}, {0x80, 0x7F, 0x80, 0x7F}},
	{CL_SIGNED_INT16, {Int(-40000), 40000, 100000, Int(-1)}, {0x8000, 0x7FFF, 0x7FFF, 0xFFFF}},
	{CL_SIGNED_INT16, {Int(-32768), 32767, Int(-32769), 32768}, {0x8000, 0x7FFF, 0x8000, 0x7FFF}},
	{CL_SIGNED_INT32, {Int(-40000), 40000, 0x80000000u, Int(-1)}, {Int(-40000), 40000, 0x80000000u, 0xFFFFFFFFu}},
};

bool IsIntegerType(cl_channel_type t)
{
	for (const IntegerFill& f : kIntegerFills)
		if (f.type == t) return true;
	return false;
}

// Integer fill colours out of the channel type's range are saturated, as a kernel's write_imagei
// and write_imageui store them: for every integer format the device offers for each image type,
// strided and twiddled, a part of an image is filled over known texels and the whole image read
// back.
TEST_F(ImageIcdTest, IntegerFillColoursSaturateToTheChannelType)
{
	for (const char* strided : {"1", "0"})
	{
		SCOPED_TRACE(strided[0] == '1' ? "strided" : "twiddled");
		SvcTestSetAppHint(nullptr, "UseStridedTextures", strided);
		Restart();
		Start();
		size_t fills = 0;
		for (cl_mem_object_type type : kEveryType)
		{
			cl_image_format formats[64] = {};
			cl_uint n = 0;
			ASSERT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, type, 64, formats, &n), CL_SUCCESS);
			for (cl_uint i = 0; i < n; i++)
			{
				const cl_image_format& f = formats[i];
				if (!IsIntegerType(f.image_channel_data_type)) continue;
				SCOPED_TRACE(::testing::Message() << "type " << std::hex << type << " format "
				                                  << f.image_channel_order << "/" << f.image_channel_data_type);
				const size_t channels = Channels(f.image_channel_order), size = ChannelSize(f.image_channel_data_type);
				Model m{channels * size, {5, 3, 2}, false, {}};
				FillForType(&m, type);
				cl_mem image = nullptr, backing = nullptr;
				ASSERT_NO_FATAL_FAILURE(MakeWritten(f, type, m, &image, &backing));
				// Each colour of the type over its own part: from x 1 (then 2), 3 texels wide, and
				// from row and slice 1 where the type has more than one.
				size_t x = 1;
				for (const IntegerFill& fill : kIntegerFills)
				{
					if (fill.type != f.image_channel_data_type) continue;
					const size_t origin[3] = {x++, m.extent[1] - 1, m.extent[2] - 1};
					const size_t region[3] = {3, 1, 1};
					ASSERT_EQ(clEnqueueFillImage(queue_, image, fill.colour, origin, region, 0, nullptr, nullptr),
					          CL_SUCCESS);
					std::vector<uint8_t> element;
					for (size_t c = 0; c < channels; c++)
					{
						const uint8_t* v = reinterpret_cast<const uint8_t*>(&fill.stored[c]);
						element.insert(element.end(), v, v + size);
					}
					std::vector<uint8_t> filled;
					for (size_t k = 0; k < region[0]; k++) filled.insert(filled.end(), element.begin(), element.end());
					m.Put(origin, region, filled.data());
					EXPECT_EQ(ReadAll(image, m), m.bytes) << "colour " << std::dec << fill.colour[0] << ", "
					                                      << fill.colour[1] << ", " << fill.colour[2] << ", "
					                                      << fill.colour[3];
					fills++;
				}
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
				if (backing != nullptr) { EXPECT_EQ(clReleaseMemObject(backing), CL_SUCCESS); }
			}
		}
		// Every colour of the table in each of the three orders on each of the six image types.
		EXPECT_EQ(fills, 6u * 3u * std::size(kIntegerFills));
		EXPECT_TRUE(notes_.empty()) << notes_.front();
		Stop();
		SvcTestClearAppHints();
	}
}

// A map for writing hands out the region's texels: what the host leaves alone keeps its value when
// the mapping is written back. Every image type, strided and twiddled (3D images are always
// twiddled), with texels of 4 and 16 bytes, and a level other than the first of every type that
// has levels: one texel changed through the mapping, every texel read back.
TEST_F(ImageIcdTest, AWriteMapKeepsTheTexelsTheHostLeaves)
{
	const cl_image_format formats[] = {{CL_RGBA, CL_UNORM_INT8}, {CL_RGBA, CL_FLOAT}};
	// One texel of a mapped region changed through the pointer a map returned, as an application
	// addresses it (a 1D array's layers one row pitch apart).
	const auto ChangeTexel = [](uint8_t* mapped, size_t rowPitch, size_t slicePitch, const size_t* at, size_t element) {
		uint8_t* p = mapped + at[0] * element + at[1] * rowPitch + at[2] * slicePitch;
		for (size_t i = 0; i < element; i++) p[i] = static_cast<uint8_t>(p[i] ^ 0xA5);
	};
	for (const char* strided : {"1", "0"})
	{
		SCOPED_TRACE(strided[0] == '1' ? "strided" : "twiddled");
		SvcTestSetAppHint(nullptr, "UseStridedTextures", strided);
		Restart();
		Start();
		for (const cl_image_format& f : formats)
			for (cl_mem_object_type type : kEveryType)
			{
				SCOPED_TRACE(::testing::Message() << "type " << std::hex << type << " format "
				                                  << f.image_channel_data_type);
				Model m{ChannelSize(f.image_channel_data_type) * 4, {7, 5, 3}, false, {}};
				FillForType(&m, type);
				cl_mem image = nullptr, backing = nullptr;
				ASSERT_NO_FATAL_FAILURE(MakeWritten(f, type, m, &image, &backing));
				const size_t origin[3] = {1, m.extent[1] > 1 ? 1u : 0u, m.extent[2] > 1 ? 1u : 0u};
				const size_t region[3] = {5, m.extent[1] > 1 ? m.extent[1] - 2 : 1, m.extent[2] > 1 ? 2u : 1u};
				size_t rowPitch = 0, slicePitch = 0;
				cl_int err = 1;
				auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image, CL_TRUE, CL_MAP_WRITE, origin,
				                                                       region, &rowPitch, &slicePitch, 0, nullptr,
				                                                       nullptr, &err));
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NE(mapped, nullptr);
				const size_t at[3] = {2, region[1] - 1, region[2] - 1};
				ChangeTexel(mapped, rowPitch, slicePitch, at, m.element);
				ASSERT_EQ(clEnqueueUnmapMemObject(queue_, image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
				ChangeTexel(m.At(origin[0], origin[1], origin[2]), m.Row(), m.Row() * m.extent[1], at, m.element);
				EXPECT_EQ(ReadAll(image, m), m.bytes);
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
				if (backing != nullptr) { EXPECT_EQ(clReleaseMemObject(backing), CL_SUCCESS); }
			}
		// Level 1 of every type with levels, mapped whole for writing; every level read back.
		const MipFormat& rgba = MipFormats()[0];
		for (const MipType& t : kMipTypes)
		{
			SCOPED_TRACE(t.name);
			cl_mem image = MakeMipmapped(rgba, t);
			ASSERT_NE(image, nullptr);
			std::vector<Model> models = LevelModels(rgba, t);
			const size_t zero[3] = {0, 0, 0};
			size_t origin[4];
			for (cl_uint l = 0; l < kLevels; l++)
			{
				MipOrigin(t.type, zero, l, origin);
				ASSERT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, origin, models[l].extent, 0, 0,
				                              models[l].bytes.data(), 0, nullptr, nullptr),
				          CL_SUCCESS);
			}
			Model& m1 = models[1];
			MipOrigin(t.type, zero, 1, origin);
			size_t rowPitch = 0, slicePitch = 0;
			cl_int err = 1;
			auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image, CL_TRUE, CL_MAP_WRITE, origin,
			                                                       m1.extent, &rowPitch, &slicePitch, 0, nullptr,
			                                                       nullptr, &err));
			ASSERT_EQ(err, CL_SUCCESS);
			ASSERT_NE(mapped, nullptr);
			const size_t at[3] = {1, m1.extent[1] - 1, m1.extent[2] - 1};
			ChangeTexel(mapped, rowPitch, slicePitch, at, m1.element);
			ASSERT_EQ(clEnqueueUnmapMemObject(queue_, image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
			ChangeTexel(m1.At(0, 0, 0), m1.Row(), m1.Row() * m1.extent[1], at, m1.element);
			ExpectLevels(image, t, models, "mapped for writing");
			EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
		}
		EXPECT_TRUE(notes_.empty()) << notes_.front();
		Stop();
		SvcTestClearAppHints();
	}
}

TEST_F(ImageIcdTest, BadRegionsAndFormatsAreRefused)
{
	Start();
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8}, r8{CL_R, CL_UNORM_INT8};
	cl_int err = 1;
	cl_mem a = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 8, 8, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem r = clCreateImage2D(context_, CL_MEM_READ_WRITE, &r8, 8, 8, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	uint8_t host[8 * 8 * 4] = {};
	const size_t zero[3] = {0, 0, 0}, full[3] = {8, 8, 1}, wide[3] = {9, 8, 1}, deep[3] = {8, 8, 2};
	const size_t huge[3] = {SIZE_MAX, 8, 1}, shifted[3] = {4, 0, 0}, half[3] = {4, 8, 1}, wrap[3] = {2, 0, 0};
	EXPECT_EQ(clEnqueueReadImage(queue_, a, CL_TRUE, zero, wide, 0, 0, host, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueReadImage(queue_, a, CL_TRUE, zero, deep, 0, 0, host, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueReadImage(queue_, a, CL_TRUE, shifted, huge, 0, 0, host, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueReadImage(queue_, a, CL_TRUE, zero, full, 16, 0, host, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueReadImage(queue_, a, CL_TRUE, zero, full, 0, 0, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueCopyImage(queue_, a, r, zero, zero, full, 0, nullptr, nullptr), CL_IMAGE_FORMAT_MISMATCH);
	EXPECT_EQ(clEnqueueCopyImage(queue_, a, a, zero, wrap, half, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
	EXPECT_EQ(clEnqueueCopyImage(queue_, a, a, zero, shifted, half, 0, nullptr, nullptr), CL_SUCCESS);
	cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 100, nullptr, &err);
	EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, a, buffer, zero, full, 0, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueCopyBufferToImage(queue_, buffer, a, 0, zero, full, 0, nullptr, nullptr), CL_INVALID_VALUE);
	EXPECT_EQ(clEnqueueReadImage(queue_, buffer, CL_TRUE, zero, full, 0, 0, host, 0, nullptr, nullptr),
	          CL_INVALID_MEM_OBJECT);
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(a), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(r), CL_SUCCESS);
	Stop();
}

// A format OpenCL defines that the device does not list is not supported; a combination OpenCL
// does not define (BGRA and ARGB take only the 8-bit types, RGB and RGBx only the packed ones,
// which no other order takes, INTENSITY and LUMINANCE only the normalised and float ones) is no
// format at all. The same answers from clCreateImage and the OpenCL 1.1 entry points, for a
// read-write image (also one whose flags name no access) and a read-only one; the read-only
// formats the device takes (RGB 565, NV21) are refused only for the read-write image.
TEST_F(ImageIcdTest, UnlistedFormatsAreNotSupportedAndUndefinedOnesAreInvalid)
{
	Start();
	struct Row
	{
		cl_image_format format;
		cl_int expected;
		bool readOnlyTakes;  // the read-only image of the format is created
	};
	constexpr cl_int kUnlisted = CL_IMAGE_FORMAT_NOT_SUPPORTED, kUndefined = CL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
	const cl_image_format rgb565{CL_RGB, CL_UNORM_SHORT_565}, nv21{kNV21, CL_UNORM_INT8};
	const Row rows[] = {
		{{CL_ARGB, CL_UNORM_INT8}, kUnlisted, false},
		{{CL_ARGB, CL_SIGNED_INT8}, kUnlisted, false},
		{{CL_BGRA, CL_UNORM_INT8}, kUnlisted, false},
		{{CL_BGRA, CL_SNORM_INT8}, kUnlisted, false},
		{{CL_Rx, CL_FLOAT}, kUnlisted, false},
		{{CL_RGx, CL_UNORM_INT8}, kUnlisted, false},
		{{CL_RGBx, CL_UNORM_SHORT_565}, kUnlisted, false},
		{{CL_RGB, CL_UNORM_SHORT_555}, kUnlisted, false},
		{{CL_A, CL_UNORM_INT8}, kUnlisted, false},
		{{CL_RA, CL_HALF_FLOAT}, kUnlisted, false},
		{{CL_INTENSITY, CL_FLOAT}, kUnlisted, false},
		{{CL_LUMINANCE, CL_SNORM_INT8}, kUnlisted, false},
		{{CL_RGBA, CL_SNORM_INT16}, kUnlisted, false},
		{rgb565, kUnlisted, true},
		{nv21, kUnlisted, true},
		{{CL_BGRA, CL_FLOAT}, kUndefined, false},
		{{CL_BGRA, CL_UNORM_INT16}, kUndefined, false},
		{{CL_ARGB, CL_SIGNED_INT32}, kUndefined, false},
		{{CL_RGB, CL_UNORM_INT8}, kUndefined, false},
		{{CL_RGBx, CL_FLOAT}, kUndefined, false},
		{{CL_RGBA, CL_UNORM_SHORT_565}, kUndefined, false},
		{{CL_R, CL_UNORM_INT_101010}, kUndefined, false},
		{{CL_INTENSITY, CL_SIGNED_INT8}, kUndefined, false},
		{{CL_LUMINANCE, CL_UNSIGNED_INT16}, kUndefined, false},
		{{kNV21, CL_FLOAT}, kUndefined, false},
		{{0x10FF, CL_UNORM_INT8}, kUndefined, false},
		{{CL_RGBA, 0x10FF}, kUndefined, false},
	};
	const Model m{4, {4, 4, 2}, false, {}};
	const cl_image_desc image2D = Desc(CL_MEM_OBJECT_IMAGE2D, m, nullptr), image3D = Desc(CL_MEM_OBJECT_IMAGE3D, m, nullptr);
	const std::pair<const char*, std::function<cl_mem(cl_mem_flags, const cl_image_format&, cl_int*)>> entries[] = {
		{"clCreateImage 2D",
		 [&](cl_mem_flags flags, const cl_image_format& f, cl_int* err) {
			 return clCreateImage(context_, flags, &f, &image2D, nullptr, err);
		 }},
		{"clCreateImage 3D",
		 [&](cl_mem_flags flags, const cl_image_format& f, cl_int* err) {
			 return clCreateImage(context_, flags, &f, &image3D, nullptr, err);
		 }},
		{"clCreateImage2D",
		 [&](cl_mem_flags flags, const cl_image_format& f, cl_int* err) {
			 return clCreateImage2D(context_, flags, &f, 4, 4, 0, nullptr, err);
		 }},
		{"clCreateImage3D",
		 [&](cl_mem_flags flags, const cl_image_format& f, cl_int* err) {
			 return clCreateImage3D(context_, flags, &f, 4, 4, 2, 0, 0, nullptr, err);
		 }},
	};
	for (const Row& r : rows)
		for (const auto& entry : entries)
			for (cl_mem_flags flags : {cl_mem_flags(CL_MEM_READ_WRITE), cl_mem_flags(0), cl_mem_flags(CL_MEM_READ_ONLY)})
			{
				SCOPED_TRACE(::testing::Message() << entry.first << " flags " << flags << " format " << std::hex
				                                  << r.format.image_channel_order << "/"
				                                  << r.format.image_channel_data_type);
				if (flags == CL_MEM_READ_ONLY && r.readOnlyTakes) continue;
				cl_int err = 1;
				cl_mem image = entry.second(flags, r.format, &err);
				EXPECT_EQ(image, nullptr);
				EXPECT_EQ(err, r.expected);
				if (image != nullptr) clReleaseMemObject(image);
			}
	// The read-only formats the device takes: RGB 565 in every entry point, NV21 as a 2D image.
	for (const auto& entry : entries)
	{
		SCOPED_TRACE(entry.first);
		cl_int err = 1;
		cl_mem image = entry.second(CL_MEM_READ_ONLY, rgb565, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		if (image != nullptr) { EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS); }
	}
	cl_int err = 1;
	cl_mem yuv = clCreateImage2D(context_, CL_MEM_READ_ONLY, &nv21, 4, 4, 0, nullptr, &err);
	EXPECT_EQ(err, CL_SUCCESS);
	if (yuv != nullptr) { EXPECT_EQ(clReleaseMemObject(yuv), CL_SUCCESS); }
	Stop();
}

// Flags without an access bit mean CL_MEM_READ_WRITE, whatever host access they name: with flags 0
// and with each host-access bit alone, clGetSupportedImageFormats lists the read-write formats for
// every image type, and each of them is created through clCreateImage in every type and through
// the OpenCL 1.1 entry points, then written, mapped and read back as far as its host access
// allows: what the host may not touch goes in and out through copies from and to a buffer, and
// a host access the flags deny is refused.
TEST_F(ImageIcdTest, ImagesWhoseFlagsNameNoAccessAreReadWrite)
{
	Start();
	cl_image_format listed[64] = {};
	cl_uint count = 0;
	ASSERT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 64, listed, &count),
	          CL_SUCCESS);
	ASSERT_EQ(count, 34u);
	struct Access
	{
		const char* name;
		cl_mem_flags flags;
		bool hostReads, hostWrites;
	};
	const Access accesses[] = {
		{"flags 0", 0, true, true},
		{"host no access", CL_MEM_HOST_NO_ACCESS, false, false},
		{"host read only", CL_MEM_HOST_READ_ONLY, true, false},
		{"host write only", CL_MEM_HOST_WRITE_ONLY, false, true},
	};
	enum class Entry
	{
		Image,
		Image2D,
		Image3D
	};
	struct Creation
	{
		Entry entry;
		cl_mem_object_type type;
	};
	std::vector<Creation> creations;
	for (cl_mem_object_type type : kEveryType) creations.push_back({Entry::Image, type});
	creations.push_back({Entry::Image2D, CL_MEM_OBJECT_IMAGE2D});
	creations.push_back({Entry::Image3D, CL_MEM_OBJECT_IMAGE3D});
	const size_t zero[3] = {0, 0, 0};
	for (const Access& a : accesses)
	{
		SCOPED_TRACE(a.name);
		for (cl_mem_object_type type : kEveryType)
		{
			cl_image_format formats[64] = {};
			cl_uint n = 0;
			ASSERT_EQ(clGetSupportedImageFormats(context_, a.flags, type, 64, formats, &n), CL_SUCCESS);
			ASSERT_EQ(n, count);
			EXPECT_EQ(std::memcmp(formats, listed, n * sizeof(cl_image_format)), 0) << "type " << type;
		}
		for (cl_uint i = 0; i < count; i++)
			for (const Creation& c : creations)
			{
				const cl_image_format& f = listed[i];
				SCOPED_TRACE(::testing::Message() << "entry " << int(c.entry) << " type " << std::hex << c.type
				                                  << " format " << f.image_channel_order << "/"
				                                  << f.image_channel_data_type);
				Model m{ChannelSize(f.image_channel_data_type) * Channels(f.image_channel_order), {5, 3, 2}, false, {}};
				FillForType(&m, c.type);
				cl_int err = 1;
				cl_mem staging = clCreateBuffer(context_, 0, m.bytes.size(), nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				cl_mem backing = nullptr;
				if (c.type == CL_MEM_OBJECT_IMAGE1D_BUFFER)
				{
					backing = clCreateBuffer(context_, 0, m.bytes.size(), nullptr, &err);
					ASSERT_EQ(err, CL_SUCCESS);
				}
				const cl_image_desc desc = Desc(c.type, m, backing);
				cl_mem image = c.entry == Entry::Image2D
				                   ? clCreateImage2D(context_, a.flags, &f, m.extent[0], m.extent[1], 0, nullptr, &err)
				               : c.entry == Entry::Image3D
				                   ? clCreateImage3D(context_, a.flags, &f, m.extent[0], m.extent[1], m.extent[2], 0, 0,
				                                     nullptr, &err)
				                   : clCreateImage(context_, a.flags, &f, &desc, nullptr, &err);
				ASSERT_EQ(err, CL_SUCCESS);
				ASSERT_NE(image, nullptr);
				// In: written by the host, or copied from a buffer.
				const cl_int denied = CL_INVALID_OPERATION;
				EXPECT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, zero, m.extent, 0, 0, m.bytes.data(), 0, nullptr,
				                              nullptr),
				          a.hostWrites ? CL_SUCCESS : denied);
				if (!a.hostWrites)
				{
					EXPECT_EQ(clEnqueueWriteBuffer(queue_, staging, CL_TRUE, 0, m.bytes.size(), m.bytes.data(), 0,
					                               nullptr, nullptr),
					          CL_SUCCESS);
					EXPECT_EQ(clEnqueueCopyBufferToImage(queue_, staging, image, 0, zero, m.extent, 0, nullptr, nullptr),
					          CL_SUCCESS);
				}
				// Mapped whole: read through the pointer and changed through it, as the host may.
				const cl_map_flags mapFlags = (a.hostReads ? CL_MAP_READ : 0) | (a.hostWrites ? CL_MAP_WRITE : 0);
				size_t rowPitch = 0, slicePitch = 0;
				auto* mapped = static_cast<uint8_t*>(clEnqueueMapImage(queue_, image, CL_TRUE,
				                                                       mapFlags != 0 ? mapFlags : CL_MAP_READ, zero,
				                                                       m.extent, &rowPitch, &slicePitch, 0, nullptr,
				                                                       nullptr, &err));
				if (mapFlags == 0)
				{
					EXPECT_EQ(mapped, nullptr);
					EXPECT_EQ(err, denied);
				}
				else
				{
					ASSERT_EQ(err, CL_SUCCESS);
					ASSERT_NE(mapped, nullptr);
					const size_t row = m.Row();
					for (size_t z = 0; z < m.extent[2]; z++)
						for (size_t y = 0; y < m.extent[1]; y++)
						{
							uint8_t* at = MappedRow(mapped, c.type, rowPitch, slicePitch, y, z);
							if (a.hostReads) { EXPECT_EQ(std::memcmp(at, m.At(0, y, z), row), 0) << y << " " << z; }
							if (!a.hostWrites) continue;
							for (size_t x = 0; x < row; x++) m.At(0, y, z)[x] = at[x] = static_cast<uint8_t>(rng_());
						}
					EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
				}
				// Out: read by the host, and copied to a buffer.
				std::vector<uint8_t> back(m.bytes.size(), 0xEE);
				EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, zero, m.extent, 0, 0, back.data(), 0, nullptr,
				                             nullptr),
				          a.hostReads ? CL_SUCCESS : denied);
				if (a.hostReads) { EXPECT_EQ(back, m.bytes); }
				std::fill(back.begin(), back.end(), 0xEE);
				EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, image, staging, zero, m.extent, 0, 0, nullptr, nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(clEnqueueReadBuffer(queue_, staging, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(back, m.bytes);
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
				EXPECT_EQ(clReleaseMemObject(staging), CL_SUCCESS);
				if (backing != nullptr) { EXPECT_EQ(clReleaseMemObject(backing), CL_SUCCESS); }
			}
	}
	Stop();
}

// What clGetSupportedImageFormats lists is exactly what creation takes. For every set of the nine
// OpenCL flag bits (access, host pointer, host access), and the CPU-caching bits with a read-only
// and a read-write set, and every image type, a format of the read-only 2D list (the longest) is
// created through clCreateImage, and through the OpenCL 1.1 entry points for the types they make,
// if and only if the list for those flags and that type holds it; an unlisted one is refused as
// not supported. A flag set the list refuses is refused by creation with the same code.
// An image on a buffer (1D buffer, 2D on a buffer) is made on a buffer with the flag set and given
// the set without the host-pointer bits, which it takes from the buffer. Every list holds the
// formats OpenCL requires of every device; the YUV pair is a read-only 2D format only.
TEST_F(ImageIcdTest, EveryListedFormatIsCreatedForEveryTypeAndFlagSet)
{
	Start();
	cl_image_format candidates[64] = {};
	cl_uint candidateCount = 0;
	ASSERT_EQ(clGetSupportedImageFormats(context_, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE2D, 64, candidates,
	                                     &candidateCount),
	          CL_SUCCESS);
	ASSERT_EQ(candidateCount, 36u);
	const cl_mem_flags bits[] = {CL_MEM_READ_WRITE,      CL_MEM_WRITE_ONLY,     CL_MEM_READ_ONLY,
	                             CL_MEM_USE_HOST_PTR,    CL_MEM_ALLOC_HOST_PTR, CL_MEM_COPY_HOST_PTR,
	                             CL_MEM_HOST_WRITE_ONLY, CL_MEM_HOST_READ_ONLY, CL_MEM_HOST_NO_ACCESS};
	std::vector<cl_mem_flags> flagSets;
	for (uint32_t mask = 0; mask < (1u << std::size(bits)); mask++)
	{
		cl_mem_flags flags = 0;
		for (size_t b = 0; b < std::size(bits); b++)
			if ((mask >> b) & 1u) flags |= bits[b];
		flagSets.push_back(flags);
	}
	constexpr cl_mem_flags kUncached = 0x04000000, kCached = 0x08000000;  // the CPU mapping's caching
	const cl_mem_flags cachedSets[] = {CL_MEM_READ_ONLY, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR};
	for (cl_mem_flags caching : {kUncached, kCached, kUncached | kCached})
		for (cl_mem_flags set : cachedSets) flagSets.push_back(caching | set);
	constexpr cl_mem_flags kHostPtrBits = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;
	enum class Entry
	{
		Image,
		OnBuffer,
		Image2D,
		Image3D
	};
	struct Creation
	{
		const char* name;
		Entry entry;
		cl_mem_object_type type;
	};
	const Creation creations[] = {
		{"1D", Entry::Image, CL_MEM_OBJECT_IMAGE1D},
		{"1D array", Entry::Image, CL_MEM_OBJECT_IMAGE1D_ARRAY},
		{"2D", Entry::Image, CL_MEM_OBJECT_IMAGE2D},
		{"2D array", Entry::Image, CL_MEM_OBJECT_IMAGE2D_ARRAY},
		{"3D", Entry::Image, CL_MEM_OBJECT_IMAGE3D},
		{"1D buffer", Entry::OnBuffer, CL_MEM_OBJECT_IMAGE1D_BUFFER},
		{"2D on a buffer", Entry::OnBuffer, CL_MEM_OBJECT_IMAGE2D},
		{"clCreateImage2D", Entry::Image2D, CL_MEM_OBJECT_IMAGE2D},
		{"clCreateImage3D", Entry::Image3D, CL_MEM_OBJECT_IMAGE3D},
	};
	// The types OpenCL requires with CL_RGBA of every device, for every image type.
	const cl_channel_type required[] = {CL_UNORM_INT8,   CL_UNORM_INT16,   CL_SIGNED_INT8,    CL_SIGNED_INT16,
	                                    CL_SIGNED_INT32, CL_UNSIGNED_INT8, CL_UNSIGNED_INT16, CL_UNSIGNED_INT32,
	                                    CL_HALF_FLOAT,   CL_FLOAT};
	// Makes the image of the format with the flags as the creation makes it: the host pointer holds
	// the image's bytes (tight rows) when the flags name one, an image on a buffer lies on one of its
	// own, kept in *backing.
	const auto create = [&](const Creation& c, cl_mem_flags flags, const cl_image_format& f, std::vector<uint8_t>* host,
	                        cl_mem* backing, cl_int* err) -> cl_mem {
		Model m{IsYUV(f) ? 1 : ChannelSize(f.image_channel_data_type) * Channels(f.image_channel_order),
		        {5, 3, 2},
		        IsYUV(f),
		        {}};
		FillForType(&m, c.type);
		*host = m.bytes;
		void* pointer = (flags & (CL_MEM_USE_HOST_PTR | CL_MEM_COPY_HOST_PTR)) != 0 ? host->data() : nullptr;
		*backing = nullptr;
		if (c.entry == Entry::OnBuffer)
		{
			*backing = clCreateBuffer(context_, flags, host->size(), pointer, err);
			if (*err != CL_SUCCESS)
			{
				// A flag set no buffer takes: the image is given it on a buffer that is valid.
				*backing = clCreateBuffer(context_, CL_MEM_READ_WRITE, host->size(), nullptr, err);
				EXPECT_EQ(*err, CL_SUCCESS);
				const cl_image_desc desc = Desc(c.type, m, *backing);
				return clCreateImage(context_, flags, &f, &desc, nullptr, err);
			}
			const cl_image_desc desc = Desc(c.type, m, *backing);
			return clCreateImage(context_, flags & ~kHostPtrBits, &f, &desc, nullptr, err);
		}
		if (c.entry == Entry::Image2D)
			return clCreateImage2D(context_, flags, &f, m.extent[0], m.extent[1], 0, pointer, err);
		if (c.entry == Entry::Image3D)
			return clCreateImage3D(context_, flags, &f, m.extent[0], m.extent[1], m.extent[2], 0, 0, pointer, err);
		const cl_image_desc desc = Desc(c.type, m, nullptr);
		return clCreateImage(context_, flags, &f, &desc, pointer, err);
	};
	const auto holds = [](const cl_image_format* list, cl_uint count, const cl_image_format& f) {
		return std::any_of(list, list + count, [&](const cl_image_format& g) {
			return g.image_channel_order == f.image_channel_order &&
			       g.image_channel_data_type == f.image_channel_data_type;
		});
	};
	size_t validSets = 0, created = 0;
	for (cl_mem_flags flags : flagSets)
	{
		bool valid = true;
		for (const Creation& c : creations)
		{
			SCOPED_TRACE(::testing::Message() << c.name << " flags 0x" << std::hex << flags);
			cl_image_format listed[64] = {};
			cl_uint n = 0;
			const cl_int listErr = clGetSupportedImageFormats(context_, flags, c.type, 64, listed, &n);
			if (listErr != CL_SUCCESS)
			{
				EXPECT_EQ(listErr, CL_INVALID_VALUE);
				valid = false;
				std::vector<uint8_t> host;
				cl_mem backing = nullptr;
				cl_int err = 1;
				cl_mem image = create(c, flags, candidates[0], &host, &backing, &err);
				EXPECT_EQ(image, nullptr);
				EXPECT_EQ(err, CL_INVALID_VALUE);
				if (image != nullptr) clReleaseMemObject(image);
				if (backing != nullptr) clReleaseMemObject(backing);
				continue;
			}
			ASSERT_TRUE(valid) << "listed for one type, refused for another";
			ASSERT_LE(n, 64u);
			const auto isListed = [&](const cl_image_format& f) { return holds(listed, n, f); };
			for (cl_channel_type t : required) EXPECT_TRUE(isListed({CL_RGBA, t})) << "RGBA " << t;
			const bool yuvExpected = (flags & CL_MEM_READ_ONLY) != 0 && c.type == CL_MEM_OBJECT_IMAGE2D;
			EXPECT_EQ(isListed({kNV21, CL_UNORM_INT8}), yuvExpected);
			EXPECT_EQ(isListed({kYV12, CL_UNORM_INT8}), yuvExpected);
			for (cl_uint i = 0; i < n; i++)
				EXPECT_TRUE(holds(candidates, candidateCount, listed[i])) << "beyond the read-only 2D list: " << i;
			for (cl_uint i = 0; i < candidateCount; i++)
			{
				const cl_image_format& f = candidates[i];
				SCOPED_TRACE(::testing::Message() << "format " << std::hex << f.image_channel_order << "/"
				                                  << f.image_channel_data_type);
				std::vector<uint8_t> host;
				cl_mem backing = nullptr;
				cl_int err = 1;
				cl_mem image = create(c, flags, f, &host, &backing, &err);
				if (isListed(f))
				{
					EXPECT_EQ(err, CL_SUCCESS);
					EXPECT_NE(image, nullptr);
					created += image != nullptr ? 1 : 0;
				}
				else
				{
					EXPECT_EQ(err, CL_IMAGE_FORMAT_NOT_SUPPORTED);
					EXPECT_EQ(image, nullptr);
				}
				if (image != nullptr) { EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS); }
				if (backing != nullptr) { EXPECT_EQ(clReleaseMemObject(backing), CL_SUCCESS); }
			}
		}
		validSets += valid ? 1 : 0;
	}
	// Access (none, read-write, write-only, read-only) by host access (none, write-only, read-only,
	// none at all) by host pointer (none, use, alloc, copy, alloc and copy); and the two caching
	// modes each with the two sets.
	EXPECT_EQ(validSets, 4u * 4u * 5u + 2u * 2u);
	// Per valid set, the 34 formats of every creation, and the YUV pair for the three that make a
	// 2D image when the set is read-only (a quarter of the first sets, two of the others).
	EXPECT_EQ(created, validSets * 34u * std::size(creations) + (4u * 5u + 2u) * 2u * 3u);
	Stop();
}

// A YUV row holds one and a half bytes a pixel, and every pitch check counts them: a row pitch
// given with a host pointer, and the buffer an image is made on, must hold rows of that size. An
// 8 x 4 image of each YUV format, from host rows of 8 bytes (refused) and 12 (taken), and on a
// buffer of 32 bytes (refused) and 48; a taken image reads back the bytes it was made from.
TEST_F(ImageIcdTest, YUVRowsHoldOneAndAHalfBytesAPixelInEveryPitchCheck)
{
	Start();
	constexpr size_t w = 8, h = 4, row = 12;
	enum class Entry
	{
		Image2D,
		Image,
		OnBuffer
	};
	struct Case
	{
		const char* name;
		Entry entry;
		cl_mem_flags flags;
		size_t rowPitch, bytes;
		cl_int expected;
	};
	const Case cases[] = {
		{"clCreateImage2D, host rows of 8 bytes", Entry::Image2D, CL_MEM_USE_HOST_PTR, 8, 8 * h, CL_INVALID_IMAGE_SIZE},
		{"clCreateImage2D, host rows of 12 bytes", Entry::Image2D, CL_MEM_USE_HOST_PTR, row, row * h, CL_SUCCESS},
		{"clCreateImage, host rows of 8 bytes", Entry::Image, CL_MEM_COPY_HOST_PTR, 8, 8 * h, CL_INVALID_IMAGE_SIZE},
		{"clCreateImage, host rows of 12 bytes", Entry::Image, CL_MEM_COPY_HOST_PTR, row, row * h, CL_SUCCESS},
		{"on a buffer of 32 bytes", Entry::OnBuffer, 0, 0, 8 * h, CL_INVALID_IMAGE_SIZE},
		{"on a buffer of 48 bytes", Entry::OnBuffer, 0, 0, row * h, CL_SUCCESS},
	};
	for (cl_channel_order order : {kNV21, kYV12})
		for (const Case& c : cases)
		{
			SCOPED_TRACE(::testing::Message() << c.name << ", order " << std::hex << order);
			const cl_image_format f{order, CL_UNORM_INT8};
			std::vector<uint8_t> bytes(c.bytes);
			for (auto& b : bytes) b = static_cast<uint8_t>(rng_());
			cl_int err = 1;
			cl_mem buffer = nullptr, image = nullptr;
			cl_image_desc desc{};
			desc.image_type = CL_MEM_OBJECT_IMAGE2D;
			desc.image_width = w;
			desc.image_height = h;
			desc.image_row_pitch = c.rowPitch;
			switch (c.entry)
			{
				case Entry::Image2D:
					image = clCreateImage2D(context_, CL_MEM_READ_ONLY | c.flags, &f, w, h, c.rowPitch, bytes.data(), &err);
					break;
				case Entry::Image:
					image = clCreateImage(context_, CL_MEM_READ_ONLY | c.flags, &f, &desc, bytes.data(), &err);
					break;
				case Entry::OnBuffer:
					buffer = clCreateBuffer(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes.size(), bytes.data(),
					                        &err);
					ASSERT_EQ(err, CL_SUCCESS);
					desc.buffer = buffer;
					image = clCreateImage(context_, CL_MEM_READ_ONLY, &f, &desc, nullptr, &err);
					break;
			}
			EXPECT_EQ(err, c.expected);
			EXPECT_EQ(image == nullptr, c.expected != CL_SUCCESS);
			if (image != nullptr)
			{
				// Read with tight rows of 12 bytes: the rows the image was made from.
				std::vector<uint8_t> back(row * h, 0xEE), expected;
				const size_t pitch = c.rowPitch != 0 ? c.rowPitch : row;
				for (size_t y = 0; y < h; y++)
					expected.insert(expected.end(), bytes.begin() + y * pitch, bytes.begin() + y * pitch + row);
				const size_t origin[3] = {0, 0, 0}, region[3] = {w, h, 1};
				EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr,
				                             nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(back, expected);
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
			}
			if (buffer != nullptr) { EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS); }
		}
	Stop();
}

// An image made on a buffer without a row pitch reads the buffer's rows where OpenCL puts them, one
// width times the element size apart, whatever that width (rows of 5, 10 and 9 bytes here, none a
// multiple of 4), on a buffer in device memory and on one kept in host memory: the row pitch it
// reports, a host read, a copy to another buffer, and a host write seen in the buffer. The buffer
// holds those rows and no byte more.
TEST_F(ImageIcdTest, AnImageOnABufferTakesTheRowsAsTheBufferHoldsThem)
{
	Start();
	struct Format
	{
		cl_image_format format;
		cl_mem_flags access;
		size_t width, row;
	};
	const Format formats[] = {
		{{CL_R, CL_UNSIGNED_INT8}, CL_MEM_READ_WRITE, 5, 5},
		{{CL_RG, CL_UNORM_INT8}, CL_MEM_READ_WRITE, 5, 10},
		{{CL_R, CL_HALF_FLOAT}, CL_MEM_READ_WRITE, 5, 10},
		{{kNV21, CL_UNORM_INT8}, CL_MEM_READ_ONLY, 6, 9},
	};
	constexpr size_t h = 3;
	for (const Format& f : formats)
		for (cl_mem_flags storage : {cl_mem_flags(CL_MEM_COPY_HOST_PTR), cl_mem_flags(CL_MEM_USE_HOST_PTR)})
		{
			SCOPED_TRACE(::testing::Message() << "format " << std::hex << f.format.image_channel_order << "/"
			                                  << f.format.image_channel_data_type
			                                  << (storage == CL_MEM_USE_HOST_PTR ? ", host memory" : ", device memory"));
			std::vector<uint8_t> bytes(f.row * h), other(bytes.size());
			for (auto& b : bytes) b = static_cast<uint8_t>(rng_());
			for (auto& b : other) b = static_cast<uint8_t>(rng_());
			cl_int err = 1;
			cl_mem buffer = clCreateBuffer(context_, f.access | storage, bytes.size(), bytes.data(), &err);
			ASSERT_EQ(err, CL_SUCCESS);
			cl_mem copy = clCreateBuffer(context_, CL_MEM_READ_WRITE, bytes.size(), nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			cl_image_desc desc{};
			desc.image_type = CL_MEM_OBJECT_IMAGE2D;
			desc.image_width = f.width;
			desc.image_height = h;
			desc.buffer = buffer;
			cl_mem image = clCreateImage(context_, f.access, &f.format, &desc, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			size_t pitch = 0;
			EXPECT_EQ(clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof pitch, &pitch, nullptr), CL_SUCCESS);
			EXPECT_EQ(pitch, f.row);
			const size_t origin[3] = {0, 0, 0}, region[3] = {f.width, h, 1};
			std::vector<uint8_t> back(bytes.size(), 0xEE);
			EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, bytes);
			EXPECT_EQ(clEnqueueCopyImageToBuffer(queue_, image, copy, origin, region, 0, 0, nullptr, nullptr), CL_SUCCESS);
			std::fill(back.begin(), back.end(), 0xEE);
			EXPECT_EQ(clEnqueueReadBuffer(queue_, copy, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, bytes);
			EXPECT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, origin, region, 0, 0, other.data(), 0, nullptr,
			                              nullptr),
			          CL_SUCCESS);
			std::fill(back.begin(), back.end(), 0xEE);
			EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, other);
			for (cl_mem m : {image, buffer, copy}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
		}
	Stop();
}

// Device-side commands on storage the host may not touch (made with CL_MEM_HOST_NO_ACCESS alone,
// and with CL_MEM_READ_WRITE besides) complete whatever path the runtime takes: fills, copies on
// the CPU (from a host-pointer buffer, the last bytes of a copy the transfer queue takes, every
// copy with the queue off), 3D image copies, copies between images and buffers, and the same on a
// sub-buffer and an image made on such a buffer. Each result is copied into a buffer the host reads
// and compared byte for byte; the host's own reads, writes and maps of every such object are still
// refused once the commands have run (and the runtime has mapped its memory).
TEST_F(ImageIcdTest, DeviceSideCommandsReachStorageTheHostMayNotTouch)
{
	const cl_image_format rgba{CL_RGBA, CL_UNSIGNED_INT8};
	const uint32_t colour[4] = {0x11, 0x22, 0x33, 0x44};
	const uint8_t texel[4] = {0x11, 0x22, 0x33, 0x44};
	const size_t zero[3] = {0, 0, 0}, square[3] = {8, 4, 1}, volume[3] = {4, 4, 2};
	// One case's work: its queue, the objects it made and those the host may not touch among them,
	// the events of its commands, and the buffer the host reads with the bytes expected there.
	struct Run
	{
		cl_command_queue queue = nullptr;
		std::vector<cl_mem> made, hidden;
		std::vector<cl_event> events;
		std::vector<uint8_t> host;  // a host-pointer buffer's memory
		cl_mem out = nullptr;
		std::vector<uint8_t> expected;
		cl_event* Next()
		{
			events.push_back(nullptr);
			return &events.back();
		}
	};
	auto ramp = [](size_t n) {
		std::vector<uint8_t> v(n);
		for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 3);
		return v;
	};
	auto repeat = [](const void* unit, size_t size, size_t n) {
		std::vector<uint8_t> v(size * n);
		for (size_t i = 0; i < n; i++) std::memcpy(&v[i * size], unit, size);
		return v;
	};
	auto buffer = [&](Run& r, cl_mem_flags flags, size_t size, void* host = nullptr) {
		cl_int err = 1;
		cl_mem m = clCreateBuffer(context_, flags, size, host, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		r.made.push_back(m);
		if (flags & CL_MEM_HOST_NO_ACCESS) r.hidden.push_back(m);
		return m;
	};
	auto image = [&](Run& r, cl_mem_flags flags, cl_mem_object_type type, const size_t* extent, void* host = nullptr) {
		cl_image_desc desc{};
		desc.image_type = type;
		desc.image_width = extent[0];
		desc.image_height = extent[1];
		desc.image_depth = type == CL_MEM_OBJECT_IMAGE3D ? extent[2] : 0;
		cl_int err = 1;
		cl_mem m = clCreateImage(context_, flags, &rgba, &desc, host, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		r.made.push_back(m);
		if (flags & CL_MEM_HOST_NO_ACCESS) r.hidden.push_back(m);
		return m;
	};
	// The result: the first size bytes of a buffer, or a region of an image, copied into a buffer
	// of the host's.
	auto outOfBuffer = [&](Run& r, cl_mem from, size_t size) {
		r.out = buffer(r, 0, size);
		EXPECT_EQ(clEnqueueCopyBuffer(r.queue, from, r.out, 0, 0, size, 0, nullptr, r.Next()), CL_SUCCESS);
	};
	auto outOfImage = [&](Run& r, cl_mem from, const size_t* region) {
		r.out = buffer(r, 0, region[0] * region[1] * region[2] * 4);
		EXPECT_EQ(clEnqueueCopyImageToBuffer(r.queue, from, r.out, zero, region, 0, 0, nullptr, r.Next()), CL_SUCCESS);
	};
	// An image the host may not touch filled whole.
	auto imageFill = [&](cl_mem_flags f, Run& r, cl_mem_object_type type, const size_t* extent) {
		cl_mem i = image(r, f, type, extent);
		EXPECT_EQ(clEnqueueFillImage(r.queue, i, colour, zero, extent, 0, nullptr, r.Next()), CL_SUCCESS);
		outOfImage(r, i, extent);
		r.expected = repeat(texel, 4, extent[0] * extent[1] * extent[2]);
	};
	// An image of the host's copied into one the host may not touch, and on into another.
	auto imageCopies = [&](cl_mem_flags f, Run& r, cl_mem_object_type type, const size_t* extent) {
		std::vector<uint8_t> bytes = ramp(128);
		cl_mem s = image(r, CL_MEM_COPY_HOST_PTR, type, extent, bytes.data());
		cl_mem d = image(r, f, type, extent), e = image(r, f, type, extent);
		EXPECT_EQ(clEnqueueCopyImage(r.queue, s, d, zero, zero, extent, 0, nullptr, r.Next()), CL_SUCCESS);
		EXPECT_EQ(clEnqueueCopyImage(r.queue, d, e, zero, zero, extent, 0, nullptr, r.Next()), CL_SUCCESS);
		outOfImage(r, e, extent);
		r.expected = bytes;
	};
	struct Case
	{
		const char* name;
		std::function<void(cl_mem_flags, Run&)> run;
	};
	const Case cases[] = {
		{"buffer fills",
		 [&](cl_mem_flags f, Run& r) {
			 cl_mem d = buffer(r, f, 256);
			 const uint32_t word = 0xA1B2C3D4u;
			 const uint16_t half = 0x5AA5;
			 EXPECT_EQ(clEnqueueFillBuffer(r.queue, d, &word, 4, 0, 256, 0, nullptr, r.Next()), CL_SUCCESS);
			 EXPECT_EQ(clEnqueueFillBuffer(r.queue, d, &half, 2, 64, 32, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfBuffer(r, d, 256);
			 r.expected = repeat(&word, 4, 64);
			 for (size_t i = 64; i < 96; i += 2) std::memcpy(&r.expected[i], &half, 2);
		 }},
		{"copy from a host-pointer buffer, on the CPU",
		 [&](cl_mem_flags f, Run& r) {
			 r.host = ramp(256);
			 cl_mem h = buffer(r, CL_MEM_USE_HOST_PTR, 256, r.host.data());
			 cl_mem d = buffer(r, f, 256);
			 EXPECT_EQ(clEnqueueCopyBuffer(r.queue, h, d, 0, 0, 256, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfBuffer(r, d, 256);
			 r.expected = r.host;
		 }},
		{"copies whose last bytes are the CPU's",
		 [&](cl_mem_flags f, Run& r) {
			 std::vector<uint8_t> bytes = ramp(260);
			 cl_mem s = buffer(r, CL_MEM_COPY_HOST_PTR, 260, bytes.data());
			 cl_mem d = buffer(r, f, 260), e = buffer(r, f, 260);
			 EXPECT_EQ(clEnqueueCopyBuffer(r.queue, s, d, 0, 0, 258, 0, nullptr, r.Next()), CL_SUCCESS);
			 EXPECT_EQ(clEnqueueCopyBuffer(r.queue, d, e, 0, 0, 258, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfBuffer(r, e, 258);
			 r.expected.assign(bytes.begin(), bytes.begin() + 258);
		 }},
		{"rectangle copy",
		 [&](cl_mem_flags f, Run& r) {
			 std::vector<uint8_t> bytes = ramp(64);
			 cl_mem s = buffer(r, CL_MEM_COPY_HOST_PTR, 64, bytes.data());
			 cl_mem d = buffer(r, f, 64);
			 const uint32_t nothing = 0;
			 EXPECT_EQ(clEnqueueFillBuffer(r.queue, d, &nothing, 4, 0, 64, 0, nullptr, r.Next()), CL_SUCCESS);
			 const size_t at[3] = {4, 2, 0}, box[3] = {4, 3, 1};
			 EXPECT_EQ(clEnqueueCopyBufferRect(r.queue, s, d, zero, at, box, 8, 0, 8, 0, 0, nullptr, r.Next()),
			           CL_SUCCESS);
			 outOfBuffer(r, d, 64);
			 r.expected.assign(64, 0);
			 for (size_t y = 0; y < 3; y++) std::memcpy(&r.expected[(2 + y) * 8 + 4], &bytes[y * 8], 4);
		 }},
		{"sub-buffer fill",
		 [&](cl_mem_flags f, Run& r) {
			 cl_mem p = buffer(r, f, 512);
			 const cl_buffer_region region = {128, 256};
			 cl_int err = 1;
			 cl_mem s = clCreateSubBuffer(p, 0, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
			 ASSERT_EQ(err, CL_SUCCESS);
			 r.made.insert(r.made.begin(), s);
			 r.hidden.push_back(s);
			 const uint32_t outer = 0x01020304u, inner = 0x0A0B0C0Du;
			 EXPECT_EQ(clEnqueueFillBuffer(r.queue, p, &outer, 4, 0, 512, 0, nullptr, r.Next()), CL_SUCCESS);
			 EXPECT_EQ(clEnqueueFillBuffer(r.queue, s, &inner, 4, 0, 256, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfBuffer(r, p, 512);
			 r.expected = repeat(&outer, 4, 128);
			 for (size_t i = 128; i < 384; i += 4) std::memcpy(&r.expected[i], &inner, 4);
		 }},
		{"fill of an image on the buffer",
		 [&](cl_mem_flags f, Run& r) {
			 cl_mem b = buffer(r, f, 64);
			 cl_image_desc desc{};
			 desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
			 desc.image_width = 16;
			 desc.buffer = b;
			 cl_int err = 1;
			 cl_mem i = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);  // the buffer's flags
			 ASSERT_EQ(err, CL_SUCCESS);
			 r.made.insert(r.made.begin(), i);
			 r.hidden.push_back(i);
			 const size_t row[3] = {16, 1, 1};
			 EXPECT_EQ(clEnqueueFillImage(r.queue, i, colour, zero, row, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfBuffer(r, b, 64);
			 r.expected = repeat(texel, 4, 16);
		 }},
		{"2D image fill", [&](cl_mem_flags f, Run& r) { imageFill(f, r, CL_MEM_OBJECT_IMAGE2D, square); }},
		{"3D image fill", [&](cl_mem_flags f, Run& r) { imageFill(f, r, CL_MEM_OBJECT_IMAGE3D, volume); }},
		{"2D image copies", [&](cl_mem_flags f, Run& r) { imageCopies(f, r, CL_MEM_OBJECT_IMAGE2D, square); }},
		{"3D image copies", [&](cl_mem_flags f, Run& r) { imageCopies(f, r, CL_MEM_OBJECT_IMAGE3D, volume); }},
		{"buffer to 3D image",
		 [&](cl_mem_flags f, Run& r) {
			 std::vector<uint8_t> bytes = ramp(128);
			 cl_mem s = buffer(r, CL_MEM_COPY_HOST_PTR, 128, bytes.data());
			 cl_mem d = image(r, f, CL_MEM_OBJECT_IMAGE3D, volume);
			 EXPECT_EQ(clEnqueueCopyBufferToImage(r.queue, s, d, 0, zero, volume, 0, nullptr, r.Next()), CL_SUCCESS);
			 outOfImage(r, d, volume);
			 r.expected = bytes;
		 }},
	};
	// The host's access through the API: refused with CL_INVALID_OPERATION.
	auto expectHostRefused = [&](cl_command_queue q, cl_mem m) {
		cl_mem_object_type type = 0;
		ASSERT_EQ(clGetMemObjectInfo(m, CL_MEM_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
		uint8_t bytes[4] = {};
		const size_t one[3] = {1, 1, 1};
		size_t rowPitch = 0, slicePitch = 0;
		cl_int err = 1;
		if (type == CL_MEM_OBJECT_BUFFER)
		{
			EXPECT_EQ(clEnqueueReadBuffer(q, m, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr), CL_INVALID_OPERATION);
			EXPECT_EQ(clEnqueueWriteBuffer(q, m, CL_TRUE, 0, 4, bytes, 0, nullptr, nullptr), CL_INVALID_OPERATION);
			EXPECT_EQ(clEnqueueMapBuffer(q, m, CL_TRUE, CL_MAP_READ, 0, 4, 0, nullptr, nullptr, &err), nullptr);
		}
		else
		{
			EXPECT_EQ(clEnqueueReadImage(q, m, CL_TRUE, zero, one, 0, 0, bytes, 0, nullptr, nullptr), CL_INVALID_OPERATION);
			EXPECT_EQ(clEnqueueWriteImage(q, m, CL_TRUE, zero, one, 0, 0, bytes, 0, nullptr, nullptr),
			          CL_INVALID_OPERATION);
			EXPECT_EQ(clEnqueueMapImage(q, m, CL_TRUE, CL_MAP_WRITE, zero, one, &rowPitch, &slicePitch, 0, nullptr,
			                            nullptr, &err),
			          nullptr);
		}
		EXPECT_EQ(err, CL_INVALID_OPERATION);
	};
	for (const char* transferQueue : {"1", "0"})
	{
		SCOPED_TRACE(transferQueue[0] == '1' ? "transfer queue" : "CPU");
		SvcTestSetAppHint(nullptr, "UseTransferQueue", transferQueue);
		Restart();
		Start();
		for (cl_mem_flags flags : {cl_mem_flags(CL_MEM_HOST_NO_ACCESS),
		                           cl_mem_flags(CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS)})
			for (const Case& c : cases)
			{
				SCOPED_TRACE(::testing::Message() << c.name << ", flags " << flags);
				Run r;
				cl_int err = 1;
				r.queue = clCreateCommandQueue(context_, device_, 0, &err);  // a failure stays in its queue
				ASSERT_EQ(err, CL_SUCCESS);
				c.run(flags, r);
				EXPECT_EQ(clFinish(r.queue), CL_SUCCESS);
				for (cl_event e : r.events)
				{
					EXPECT_EQ(IcdEventStatus(e), CL_COMPLETE);
					EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
				}
				std::vector<uint8_t> back(r.expected.size(), 0xEE);
				if (r.out != nullptr)
				{
					EXPECT_EQ(clEnqueueReadBuffer(r.queue, r.out, CL_TRUE, 0, back.size(), back.data(), 0, nullptr,
					                              nullptr),
					          CL_SUCCESS);
				}
				EXPECT_EQ(back, r.expected);
				for (cl_mem m : r.hidden) expectHostRefused(r.queue, m);
				for (cl_mem m : r.made) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
				EXPECT_EQ(clReleaseCommandQueue(r.queue), CL_SUCCESS);
			}
		Stop();
		SvcTestClearAppHints();
	}
}

// The OpenCL 1.1 entry point clCreateImage3D makes the 3D image clCreateImage makes, with its pitches
// and initial data, and refuses a depth of 1 as OpenCL 1.1 says.
TEST_F(ImageIcdTest, TheOpenCL11EntryPointMakesA3DImage)
{
	Start();
	const cl_image_format rgba{CL_RGBA, CL_UNSIGNED_INT8};
	const size_t w = 5, h = 3, d = 4, rowPitch = 24, slicePitch = rowPitch * h;
	std::vector<uint8_t> initial(slicePitch * d);
	for (size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<uint8_t>(i * 7 + 1);
	cl_int err = 1;
	cl_mem volume = clCreateImage3D(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &rgba, w, h, d, rowPitch,
	                                slicePitch, initial.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_NE(volume, nullptr);
	cl_mem_object_type type = 0;
	EXPECT_EQ(clGetMemObjectInfo(volume, CL_MEM_TYPE, sizeof type, &type, nullptr), CL_SUCCESS);
	EXPECT_EQ(type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE3D));
	size_t extent[3] = {};
	EXPECT_EQ(clGetImageInfo(volume, CL_IMAGE_WIDTH, sizeof(size_t), &extent[0], nullptr), CL_SUCCESS);
	EXPECT_EQ(clGetImageInfo(volume, CL_IMAGE_HEIGHT, sizeof(size_t), &extent[1], nullptr), CL_SUCCESS);
	EXPECT_EQ(clGetImageInfo(volume, CL_IMAGE_DEPTH, sizeof(size_t), &extent[2], nullptr), CL_SUCCESS);
	EXPECT_EQ(extent[0], w);
	EXPECT_EQ(extent[1], h);
	EXPECT_EQ(extent[2], d);
	// Read back packed: each texel is the one the pitched initial data held.
	std::vector<uint8_t> back(w * 4 * h * d, 0);
	const size_t origin[3] = {0, 0, 0}, region[3] = {w, h, d};
	EXPECT_EQ(clEnqueueReadImage(queue_, volume, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	for (size_t z = 0; z < d; ++z)
		for (size_t y = 0; y < h; ++y)
			for (size_t x = 0; x < w * 4; ++x)
				ASSERT_EQ(back[(z * h + y) * w * 4 + x], initial[z * slicePitch + y * rowPitch + x])
				    << "byte " << x << " of row " << y << " of slice " << z;
	EXPECT_EQ(clReleaseMemObject(volume), CL_SUCCESS);
	struct Refused
	{
		const char* name;
		size_t extent[3];
		cl_int expected;
	};
	const Refused refused[] = {
		{"depth 1", {4, 4, 1}, CL_INVALID_IMAGE_SIZE},
		{"depth 0", {4, 4, 0}, CL_INVALID_IMAGE_SIZE},
		{"width 0", {0, 4, 4}, CL_INVALID_IMAGE_SIZE},
		{"depth 2049", {4, 4, 2049}, CL_INVALID_IMAGE_SIZE},
	};
	for (const Refused& r : refused)
	{
		err = 1;
		EXPECT_EQ(clCreateImage3D(context_, CL_MEM_READ_WRITE, &rgba, r.extent[0], r.extent[1], r.extent[2], 0, 0,
		                          nullptr, &err),
		          nullptr)
		    << r.name;
		EXPECT_EQ(err, r.expected) << r.name;
	}
	Stop();
}

TEST_F(ImageIcdTest, BufferMapsAndMapChecks)
{
	Start();
	cl_int err = 1;
	std::vector<uint8_t> host(64);
	for (size_t i = 0; i < host.size(); i++) host[i] = static_cast<uint8_t>(i);
	cl_mem hostBuffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, 64, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem device = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, 64, host.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem readOnly = clCreateBuffer(context_, CL_MEM_HOST_READ_ONLY, 64, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clEnqueueMapBuffer(queue_, hostBuffer, CL_TRUE, CL_MAP_READ, 8, 4, 0, nullptr, nullptr, &err),
	          host.data() + 8);
	EXPECT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, hostBuffer, host.data() + 8, 0, nullptr, nullptr), CL_SUCCESS);
	// The last byte maps; a written mapping reaches the buffer.
	auto* last = static_cast<uint8_t*>(
		clEnqueueMapBuffer(queue_, device, CL_TRUE, CL_MAP_WRITE, 63, 1, 0, nullptr, nullptr, &err));
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(*last, 63);
	*last = 0xAB;
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, device, last, 0, nullptr, nullptr), CL_SUCCESS);
	uint8_t back = 0;
	EXPECT_EQ(clEnqueueReadBuffer(queue_, device, CL_TRUE, 63, 1, &back, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(back, 0xAB);
	struct Case
	{
		const char* name;
		cl_mem buffer;
		cl_map_flags flags;
		size_t offset, size;
		cl_int expected;
	};
	const Case cases[] = {
		{"flags 0", device, 0, 0, 4, CL_INVALID_VALUE},
		{"read with invalidate", device, CL_MAP_READ | CL_MAP_WRITE_INVALIDATE_REGION, 0, 4, CL_INVALID_OPERATION},
		{"write to host-read-only", readOnly, CL_MAP_READ | CL_MAP_WRITE, 0, 4, CL_INVALID_OPERATION},
		{"0 bytes", device, CL_MAP_READ, 0, 0, CL_INVALID_VALUE},
		{"past the end", device, CL_MAP_READ, 61, 4, CL_INVALID_VALUE},
		{"wrapping", device, CL_MAP_READ, SIZE_MAX, 2, CL_INVALID_VALUE},
	};
	for (const Case& c : cases)
	{
		err = 1;
		EXPECT_EQ(clEnqueueMapBuffer(queue_, c.buffer, CL_TRUE, c.flags, c.offset, c.size, 0, nullptr, nullptr, &err),
		          nullptr)
			<< c.name;
		EXPECT_EQ(err, c.expected) << c.name;
	}
	// An unmap before any map of the object has run, and a pointer that is no mapping's.
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, readOnly, host.data(), 0, nullptr, nullptr), CL_INVALID_VALUE);
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_image_desc desc{};
	desc.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
	desc.image_width = desc.image_height = 4;
	desc.image_array_size = 2;
	cl_mem array = clCreateImage(context_, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const size_t zero[3] = {0, 0, 0}, region[3] = {4, 4, 2};
	size_t rowPitch = 0;
	EXPECT_EQ(clEnqueueMapImage(queue_, array, CL_TRUE, CL_MAP_READ, zero, region, &rowPitch, nullptr, 0, nullptr,
	                            nullptr, &err),
	          nullptr);
	EXPECT_EQ(err, CL_INVALID_VALUE);
	EXPECT_EQ(clReleaseMemObject(array), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(hostBuffer), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(device), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(readOnly), CL_SUCCESS);
	Stop();
}

TEST_F(ImageIcdTest, TwiddledMapsUseStagingCopies)
{
	SvcTestSetAppHint(nullptr, "UseStridedTextures", "0");
	Restart();
	Start();
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 1;
	cl_mem image = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 64, 64, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const size_t origin[3] = {3, 5, 0}, region[3] = {10, 2, 1};
	size_t rowPitch = 0, slicePitch = 7;
	void* mapped = clEnqueueMapImage(queue_, image, CL_TRUE, CL_MAP_WRITE, origin, region, &rowPitch, &slicePitch, 0,
	                                 nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	EXPECT_EQ(rowPitch, 256u);
	EXPECT_EQ(slicePitch, 0u);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image, static_cast<uint8_t*>(mapped) + 4, 0, nullptr, nullptr),
	          CL_INVALID_VALUE);
	std::memset(mapped, 0x5A, 256 * 2);
	EXPECT_EQ(clEnqueueUnmapMemObject(queue_, image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
	std::vector<uint8_t> back(40 * 2, 0);
	EXPECT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(back, std::vector<uint8_t>(80, 0x5A));
	EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
	Stop();
	SvcTestClearAppHints();
}

// The checks of the image commands: the origin and region against the level the origin names, by
// image type, with the code and the text the context is told.
TEST_F(ImageIcdTest, RegionChecksFollowTheTypeAndTheLevel)
{
	Start();
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 1;
	auto image = [&](cl_mem_object_type type, size_t w, size_t h, size_t depthOrLayers, cl_uint levels,
	                 cl_mem_flags flags = CL_MEM_READ_WRITE) {
		cl_image_desc desc{};
		desc.image_type = type;
		desc.image_width = w;
		desc.image_height = h;
		desc.num_mip_levels = levels;
		if (type == CL_MEM_OBJECT_IMAGE3D) desc.image_depth = depthOrLayers;
		else desc.image_array_size = depthOrLayers;
		cl_mem m = clCreateImage(context_, flags, &rgba, &desc, nullptr, &err);
		EXPECT_EQ(err, CL_SUCCESS);
		return m;
	};
	cl_mem one = image(CL_MEM_OBJECT_IMAGE2D, 8, 8, 0, 1);
	cl_mem two = image(CL_MEM_OBJECT_IMAGE2D, 8, 8, 0, 2);
	cl_mem big = image(CL_MEM_OBJECT_IMAGE2D, 32, 32, 0, 1);
	cl_mem line = image(CL_MEM_OBJECT_IMAGE1D, 64, 0, 0, 1);
	cl_mem volume = image(CL_MEM_OBJECT_IMAGE3D, 8, 8, 4, 1);
	cl_mem volume2 = image(CL_MEM_OBJECT_IMAGE3D, 8, 8, 4, 2);
	cl_mem layers = image(CL_MEM_OBJECT_IMAGE2D_ARRAY, 8, 8, 2, 1);
	cl_mem lines = image(CL_MEM_OBJECT_IMAGE1D_ARRAY, 8, 0, 3, 1);
	cl_mem writeOnly = image(CL_MEM_OBJECT_IMAGE2D, 8, 8, 0, 1, CL_MEM_READ_WRITE | CL_MEM_HOST_WRITE_ONLY);
	cl_mem b63 = clCreateBuffer(context_, CL_MEM_READ_WRITE, 63, nullptr, &err);
	cl_mem b64 = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &err);
	std::vector<uint8_t> host(32 * 32 * 4 * 4);
	uint8_t* p = host.data();
	auto read = [&](cl_mem m, std::vector<size_t> o, std::vector<size_t> r, size_t rowPitch = 0, size_t slicePitch = 0,
	                bool toNull = false) {
		return [=]() {
			return clEnqueueReadImage(queue_, m, CL_TRUE, o.data(), r.data(), rowPitch, slicePitch,
			                          toNull ? nullptr : p, 0, nullptr, nullptr);
		};
	};
	auto copy = [&](cl_mem a, cl_mem b, std::vector<size_t> oa, std::vector<size_t> ob, std::vector<size_t> r) {
		return [=]() { return clEnqueueCopyImage(queue_, a, b, oa.data(), ob.data(), r.data(), 0, nullptr, nullptr); };
	};
	struct Case
	{
		const char* name;
		std::function<cl_int()> call;
		cl_int expected;
		const char* note;  // the text the context is told, or null for none
	};
	const Case cases[] = {
		{"2D: the mip word names no level of a one-level image", read(one, {0, 0, 1}, {8, 8, 1}), CL_INVALID_VALUE,
		 "Invalid origin of image 2D"},
		{"2D: level 1 of two", read(two, {4, 4, 1}, {4, 4, 1}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 2D"},
		{"2D: all of level 1", read(two, {0, 0, 1}, {4, 4, 1}), CL_SUCCESS, nullptr},
		{"2D: level 2 of two", read(two, {0, 0, 2}, {1, 1, 1}), CL_INVALID_MIP_LEVEL,
		 "Origin accessing a mipmap level that does not exist"},
		{"2D: a region two deep", read(one, {0, 0, 0}, {8, 8, 2}), CL_INVALID_VALUE, "Invalid region of image 2D"},
		{"2D: origin past the edge", read(one, {9, 0, 0}, {0, 1, 1}), CL_INVALID_VALUE,
		 "Origin is outside the bound of image 2D"},
		{"2D: an empty region at the edge", read(one, {8, 8, 0}, {0, 0, 1}), CL_SUCCESS, nullptr},
		{"1D: origin + region past the end", read(line, {64, 0, 0}, {1, 1, 1}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 1D"},
		{"1D: origin past the end", read(line, {65, 0, 0}, {1, 1, 1}), CL_INVALID_VALUE,
		 "Origin is outside the bounds of image 1D"},
		{"1D: a second row", read(line, {0, 0, 0}, {8, 2, 1}), CL_INVALID_VALUE, "Invalid origin or region of image 1D"},
		{"3D: the 2D array texts", read(volume, {0, 0, 4}, {1, 1, 1}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 2D array"},
		{"3D: origin past the height", read(volume, {0, 9, 0}, {1, 1, 1}), CL_INVALID_VALUE,
		 "Origin is outside the bound of image 2D array"},
		{"3D: level 1 in the fourth word", read(volume2, {0, 0, 0, 1}, {4, 4, 4}), CL_SUCCESS, nullptr},
		{"3D: level 1 is half as wide", read(volume2, {0, 0, 0, 1}, {5, 4, 4}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 2D array"},
		{"2D array: past the last layer", read(layers, {0, 0, 1}, {8, 8, 2}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 2D array"},
		{"1D array: two deep", read(lines, {0, 0, 0}, {8, 3, 2}), CL_INVALID_VALUE,
		 "Invalid origin or region of image 1D array"},
		{"1D array: past the last layer", read(lines, {0, 2, 0}, {8, 2, 1}), CL_INVALID_VALUE,
		 "Origin + region is outside of the bound of image 1D array"},
		{"a slice pitch for a 2D image", read(one, {0, 0, 0}, {8, 8, 1}, 0, 4096), CL_INVALID_VALUE, nullptr},
		{"a row pitch below the row", read(one, {0, 0, 0}, {4, 4, 1}, 8), CL_INVALID_VALUE,
		 "Row pitch must be greater than or equal to image width * element size"},
		{"a slice pitch below the rows", read(layers, {0, 0, 0}, {4, 4, 2}, 16, 32), CL_INVALID_VALUE,
		 "Slice pitch must be greater than or equal to row pitch * image height"},
		{"a null pointer before the host access", read(writeOnly, {0, 0, 0}, {1, 1, 1}, 0, 0, true), CL_INVALID_VALUE,
		 "Destination pointer cannot be NULL"},
		{"2D into 1D", copy(one, line, {0, 0, 0}, {0, 0, 0}, {8, 1, 1}), CL_INVALID_IMAGE_SIZE,
		 "Invalid image for image 2D to be copied into."},
		{"1D array into 2D array", copy(lines, layers, {0, 0, 0}, {0, 0, 0}, {8, 1, 1}), CL_INVALID_IMAGE_SIZE,
		 "Invalid image for image 1D array to be copied into."},
		{"1D into 2D", copy(line, one, {0, 0, 0}, {0, 7, 0}, {8, 1, 1}), CL_SUCCESS, nullptr},
		{"1D into 1D at a second row", copy(line, line, {0, 0, 0}, {8, 1, 0}, {8, 1, 1}), CL_INVALID_VALUE,
		 "Invalid dst origin for image 1D"},
		{"past a 2D destination", copy(one, big, {0, 0, 0}, {33, 0, 0}, {1, 1, 1}), CL_INVALID_VALUE,
		 "Dst origin is outside the bounds of image 2D type"},
		{"two layers into a 2D image", copy(layers, big, {0, 0, 0}, {0, 0, 0}, {4, 4, 2}), CL_INVALID_VALUE,
		 "Dst origin + region is outside of the bounds of image 2D type"},
		{"one layer into a 2D image", copy(layers, big, {0, 0, 1}, {0, 0, 0}, {4, 4, 1}), CL_SUCCESS, nullptr},
		{"a 2D image into the last layer", copy(one, layers, {0, 0, 0}, {0, 0, 1}, {8, 8, 1}), CL_SUCCESS, nullptr},
		{"within one image, side by side", copy(big, big, {0, 0, 0}, {16, 0, 0}, {16, 16, 1}), CL_SUCCESS, nullptr},
		{"within one image, overlapping", copy(big, big, {0, 0, 0}, {15, 0, 0}, {16, 16, 1}), CL_MEM_COPY_OVERLAP,
		 "Source and destination regions overlap"},
		{"within one image, level 0 onto level 1", copy(two, two, {0, 0, 0}, {0, 0, 1}, {4, 4, 1}), CL_SUCCESS, nullptr},
		{"to a buffer one byte short",
		 [&]() {
			 const size_t o[3] = {0, 0, 0}, r[3] = {4, 4, 1};
			 return clEnqueueCopyImageToBuffer(queue_, one, b63, o, r, 0, 0, nullptr, nullptr);
		 },
		 CL_INVALID_VALUE, "Dest buffer size is smaller than the source image"},
		{"to a buffer just large enough",
		 [&]() {
			 const size_t o[3] = {0, 0, 0}, r[3] = {4, 4, 1};
			 return clEnqueueCopyImageToBuffer(queue_, one, b64, o, r, 0, 0, nullptr, nullptr);
		 },
		 CL_SUCCESS, nullptr},
		{"from a buffer one byte short",
		 [&]() {
			 const size_t o[3] = {4, 4, 0}, r[3] = {4, 4, 1};
			 return clEnqueueCopyBufferToImage(queue_, b64, one, 1, o, r, 0, nullptr, nullptr);
		 },
		 CL_INVALID_VALUE, "Destination image size is smaller than source buffer size"},
		{"an image where the buffer goes",
		 [&]() {
			 const size_t o[3] = {0, 0, 0}, r[3] = {1, 1, 1};
			 return clEnqueueCopyImageToBuffer(queue_, one, big, o, r, 0, 0, nullptr, nullptr);
		 },
		 CL_INVALID_MEM_OBJECT, "Buffer used where a image should have been (or vice versa)"},
		{"a fill without colour",
		 [&]() {
			 const size_t o[3] = {0, 0, 0}, r[3] = {1, 1, 1};
			 return clEnqueueFillImage(queue_, one, nullptr, o, r, 0, nullptr, nullptr);
		 },
		 CL_INVALID_VALUE, "fill_color should not be NULL."},
		{"a fill of level 2 of two",
		 [&]() {
			 const uint32_t colour[4] = {};
			 const size_t o[3] = {0, 0, 2}, r[3] = {1, 1, 1};
			 return clEnqueueFillImage(queue_, two, colour, o, r, 0, nullptr, nullptr);
		 },
		 CL_INVALID_MIP_LEVEL, "Origin accessing a mipmap level that does not exist"},
		{"a map of level 1 past its edge",
		 [&]() {
			 const size_t o[3] = {2, 0, 1}, r[3] = {3, 1, 1};
			 size_t rowPitch = 0;
			 cl_int e = 1;
			 EXPECT_EQ(clEnqueueMapImage(queue_, two, CL_TRUE, CL_MAP_READ, o, r, &rowPitch, nullptr, 0, nullptr,
			                             nullptr, &e),
			           nullptr);
			 return e;
		 },
		 CL_INVALID_VALUE, "Origin + region is outside of the bound of image 2D"},
	};
	for (const Case& c : cases)
	{
		notes_.clear();
		EXPECT_EQ(c.call(), c.expected) << c.name;
		if (c.note != nullptr)
		{
			EXPECT_EQ(notes_, std::vector<std::string>{c.note}) << c.name;
		}
		else
		{
			EXPECT_TRUE(notes_.empty()) << c.name << ": " << notes_.front();
		}
	}
	// The host access is looked at once the pointer is there; the wait list before the pointer.
	EXPECT_EQ(read(writeOnly, {0, 0, 0}, {1, 1, 1})(), CL_INVALID_OPERATION);
	const size_t o[3] = {0, 0, 0}, r[3] = {1, 1, 1};
	EXPECT_EQ(clEnqueueReadImage(queue_, one, CL_TRUE, o, r, 0, 0, nullptr, 1, nullptr, nullptr),
	          CL_INVALID_EVENT_WAIT_LIST);
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	for (cl_mem m : {one, two, big, line, volume, volume2, layers, lines, writeOnly, b63, b64})
		EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	Stop();
}

// An image made from a buffer names that buffer as its associated memory object.
TEST_F(ImageIcdTest, ImagesOnBuffersNameTheirBuffer)
{
	Start();
	cl_int err = 1;
	cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64 * 16, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_image_desc desc{};
	desc.buffer = buffer;
	desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
	desc.image_width = 64;
	cl_mem line = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	desc.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc.image_width = desc.image_height = 16;
	cl_mem square = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem plain = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 4, 4, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const struct
	{
		cl_mem image;
		cl_mem associated;
	} cases[] = {{line, buffer}, {square, buffer}, {plain, nullptr}};
	for (const auto& c : cases)
	{
		cl_mem associated = reinterpret_cast<cl_mem>(1);
		EXPECT_EQ(clGetMemObjectInfo(c.image, CL_MEM_ASSOCIATED_MEMOBJECT, sizeof(associated), &associated, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(associated, c.associated);
		cl_mem imageBuffer = reinterpret_cast<cl_mem>(1);
		EXPECT_EQ(clGetImageInfo(c.image, CL_IMAGE_BUFFER, sizeof(imageBuffer), &imageBuffer, nullptr), CL_SUCCESS);
		EXPECT_EQ(imageBuffer, c.associated);
	}
	for (cl_mem m : {line, square, plain, buffer}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	Stop();
}

// An image made on a gralloc buffer, or on a sub-buffer of one, is that buffer's memory: the CPU
// reaches it through the image (reads, writes, maps) only while the buffer is acquired and then
// under the buffer's gralloc lock; before the acquire every such access is refused just as the
// same access to the buffer is. A sub-buffer of the gralloc buffer follows the same rule.
TEST_F(ImageIcdTest, CPUAccessThroughAnImageOnAGrallocBufferFollowsTheBuffersAcquire)
{
	Start();
	cl_int err = 1;
	native_handle_t* handle = gralloc_.alloc(32, 32, 0x33, 4096);
	ASSERT_NE(handle, nullptr);
	handles_.push_back(handle);
	cl_mem buffer = clCreateBuffer(context_, CL_MEM_USE_GRALLOC_PTR_VLT, 0, handle, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	constexpr size_t kOrigin = 1024, kBytes = 1024, kWidth = 16;
	const cl_buffer_region window = {kOrigin, kBytes};
	cl_mem sub = clCreateSubBuffer(buffer, 0, CL_BUFFER_CREATE_TYPE_REGION, &window, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_image_desc desc{};
	desc.image_type = CL_MEM_OBJECT_IMAGE2D;
	desc.image_width = desc.image_height = kWidth;
	desc.buffer = buffer;
	cl_mem square = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	desc.buffer = sub;
	cl_mem onSub = clCreateImage(context_, 0, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
	desc.image_width = kWidth * kWidth;
	desc.image_height = 0;
	desc.buffer = buffer;
	cl_mem line = clCreateImage(context_, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);

	// Every way the CPU reaches kBytes of an object, blocking, with the outcome the application
	// sees: the call's code, then the event's status (0 when the call made no event).
	enum Access { kRead, kWrite, kMap };
	std::vector<uint8_t> data(kBytes);
	const auto Run = [&](cl_mem m, Access a) {
		cl_event e = nullptr;
		cl_int code = 1;
		cl_mem_object_type type = 0;
		EXPECT_EQ(clGetMemObjectInfo(m, CL_MEM_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
		const bool isImage = type != CL_MEM_OBJECT_BUFFER;
		const size_t origin[3] = {0, 0, 0};
		const size_t region[3] = {type == CL_MEM_OBJECT_IMAGE1D_BUFFER ? kWidth * kWidth : kWidth,
		                          type == CL_MEM_OBJECT_IMAGE1D_BUFFER ? 1 : kWidth, 1};
		switch (a)
		{
			case kRead:
				code = isImage ? clEnqueueReadImage(queue_, m, CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, &e)
				               : clEnqueueReadBuffer(queue_, m, CL_TRUE, 0, kBytes, data.data(), 0, nullptr, &e);
				break;
			case kWrite:
				code = isImage
				           ? clEnqueueWriteImage(queue_, m, CL_TRUE, origin, region, 0, 0, data.data(), 0, nullptr, &e)
				           : clEnqueueWriteBuffer(queue_, m, CL_TRUE, 0, kBytes, data.data(), 0, nullptr, &e);
				break;
			case kMap:
			{
				size_t rowPitch = 0, slicePitch = 0;
				void* p = isImage ? clEnqueueMapImage(queue_, m, CL_TRUE, CL_MAP_READ, origin, region, &rowPitch,
				                                      &slicePitch, 0, nullptr, &e, &code)
				                  : clEnqueueMapBuffer(queue_, m, CL_TRUE, CL_MAP_READ, 0, kBytes, 0, nullptr, &e, &code);
				if (p != nullptr)
				{
					EXPECT_EQ(clEnqueueUnmapMemObject(queue_, m, p, 0, nullptr, nullptr), CL_SUCCESS);
				}
				break;
			}
		}
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		const cl_int status = e != nullptr ? IcdEventStatus(e) : 0;
		if (e != nullptr)
		{
			EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		}
		return std::make_pair(code, status);
	};
	const struct
	{
		const char* name;
		cl_mem object;
	} throughs[] = {{"2D image on the buffer", square}, {"1D buffer image", line}, {"image on a sub-buffer", onSub},
	                {"sub-buffer", sub}};
	const struct
	{
		const char* name;
		Access access;
	} accesses[] = {{"read", kRead}, {"write", kWrite}, {"map", kMap}};

	// Not acquired: the buffer refuses each access; so does every object on its memory.
	for (const auto& a : accesses)
	{
		const auto refused = Run(buffer, a.access);
		EXPECT_TRUE(refused.first != CL_SUCCESS || refused.second < 0) << a.name << " of the buffer itself";
		for (const auto& t : throughs)
		{
			EXPECT_EQ(Run(t.object, a.access), refused) << a.name << " through the " << t.name;
		}
		EXPECT_EQ(gralloc_.locks(handle), 0);
	}

	// The acquire names the gralloc buffer itself: an image on it or a sub-buffer of it is refused.
	for (cl_mem m : {square, sub})
	{
		EXPECT_EQ(acquire_(queue_, 1, &m, 0, nullptr, nullptr), CL_INVALID_MEM_OBJECT);
	}
	// Acquired: each access reaches the gralloc memory under the buffer's lock, released after.
	ASSERT_EQ(acquire_(queue_, 1, &buffer, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
	auto* memory = static_cast<uint8_t*>(gralloc_.cpu(handle));
	ASSERT_NE(memory, nullptr);
	for (size_t i = 0; i < 4096; i++) memory[i] = static_cast<uint8_t>(i * 13 + i / 256);
	for (const auto& t : throughs)
	{
		const size_t at = t.object == sub || t.object == onSub ? kOrigin : 0;
		EXPECT_EQ(Run(t.object, kRead), std::make_pair(CL_SUCCESS, CL_COMPLETE)) << t.name;
		EXPECT_EQ(0, std::memcmp(data.data(), memory + at, kBytes)) << t.name;
		for (size_t i = 0; i < kBytes; i++) data[i] = static_cast<uint8_t>(i ^ 0xA5);
		EXPECT_EQ(Run(t.object, kWrite), std::make_pair(CL_SUCCESS, CL_COMPLETE)) << t.name;
		EXPECT_EQ(0, std::memcmp(data.data(), memory + at, kBytes)) << t.name;
		EXPECT_EQ(gralloc_.locks(handle), 0) << t.name;
		size_t rowPitch = 0, slicePitch = 0;
		const size_t origin[3] = {0, 0, 0};
		const size_t region[3] = {kWidth, kWidth, 1};
		const size_t lineRegion[3] = {kWidth * kWidth, 1, 1};
		void* p = t.object == sub ? clEnqueueMapBuffer(queue_, sub, CL_TRUE, CL_MAP_READ, 0, kBytes, 0, nullptr,
		                                               nullptr, &err)
		          : t.object == line
		              ? clEnqueueMapImage(queue_, line, CL_TRUE, CL_MAP_READ, origin, lineRegion, &rowPitch, &slicePitch,
		                                  0, nullptr, nullptr, &err)
		              : clEnqueueMapImage(queue_, t.object, CL_TRUE, CL_MAP_READ, origin, region, &rowPitch,
		                                  &slicePitch, 0, nullptr, nullptr, &err);
		ASSERT_EQ(err, CL_SUCCESS) << t.name;
		ASSERT_NE(p, nullptr) << t.name;
		EXPECT_EQ(gralloc_.locks(handle), 1) << t.name << ": locked while mapped";
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, t.object, p, 0, nullptr, nullptr), CL_SUCCESS) << t.name;
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS) << t.name;
		EXPECT_EQ(gralloc_.locks(handle), 0) << t.name << ": unlocked by the unmap";
	}
	ASSERT_EQ(release_(queue_, 1, &buffer, 0, nullptr, nullptr), CL_SUCCESS);
	EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
	for (cl_mem m : {square, line, onSub, sub, buffer}) EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	Stop();
}

// An unmap ends the map that returned its pointer, and only that one: a pointer no outstanding
// map returned is refused and every mapping stays as it was.
TEST_F(ImageIcdTest, AnUnmapEndsOnlyTheMapThatReturnedItsPointer)
{
	Start();
	cl_int err = 1;
	std::vector<uint8_t> start(64);
	for (size_t i = 0; i < start.size(); i++) start[i] = static_cast<uint8_t>(i);
	for (cl_mem_flags storage : {CL_MEM_COPY_HOST_PTR, CL_MEM_USE_HOST_PTR})
	{
		SCOPED_TRACE(storage == CL_MEM_USE_HOST_PTR ? "host pointer" : "device memory");
		std::vector<uint8_t> host = start;
		cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE | storage, 64, host.data(), &err);
		ASSERT_EQ(err, CL_SUCCESS);
		auto* reading = static_cast<uint8_t*>(
			clEnqueueMapBuffer(queue_, buffer, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr, &err));
		ASSERT_EQ(err, CL_SUCCESS);
		auto* writing = static_cast<uint8_t*>(
			clEnqueueMapBuffer(queue_, buffer, CL_TRUE, CL_MAP_WRITE, 32, 16, 0, nullptr, nullptr, &err));
		ASSERT_EQ(err, CL_SUCCESS);
		auto mapCount = [&]() {
			cl_uint n = 99;
			EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_MAP_COUNT, sizeof(n), &n, nullptr), CL_SUCCESS);
			return n;
		};
		EXPECT_EQ(mapCount(), 2u);
		notes_.clear();
		for (uint8_t* stray : {reading + 4, writing + 1, reading + 64})
		{
			EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer, stray, 0, nullptr, nullptr), CL_INVALID_VALUE);
		}
		EXPECT_EQ(notes_, std::vector<std::string>(3, "Mapped pointer out of range"));
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(mapCount(), 2u);
		// The read mapping ends once; its pointer is no mapping's after that.
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer, reading, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer, reading, 0, nullptr, nullptr), CL_INVALID_VALUE);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(mapCount(), 1u);
		std::memset(writing, 0x77, 16);
		EXPECT_EQ(clEnqueueUnmapMemObject(queue_, buffer, writing, 0, nullptr, nullptr), CL_SUCCESS);
		EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
		EXPECT_EQ(mapCount(), 0u);
		std::vector<uint8_t> back(64, 0);
		EXPECT_EQ(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, 64, back.data(), 0, nullptr, nullptr), CL_SUCCESS);
		std::vector<uint8_t> expected = start;
		std::memset(&expected[32], 0x77, 16);
		EXPECT_EQ(back, expected);
		EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
	}
	Stop();
}

// The unmap of a map still queued (behind a user event) is taken and runs after the map, in an
// in-order queue and in an out-of-order one, whether its wait list names the map or not; the bytes
// written through the pointer once the map has run reach the object. A pointer whose unmap is
// enqueued is no mapping's any more, and a map that ends in error takes its pending unmap with it.
TEST_F(ImageIcdTest, AnUnmapOfAMapStillQueuedRunsAfterTheMap)
{
	struct Object
	{
		const char* name;
		const char* strided;  // the app hint UseStridedTextures
		bool image;
	};
	const Object objects[] = {{"buffer", "1", false}, {"strided image", "1", true}, {"twiddled image", "0", true}};
	struct Order
	{
		const char* name;
		cl_command_queue_properties properties;
		bool namesMap;  // the unmap's wait list holds the map's event
	};
	const Order orders[] = {
		{"in order", 0, false},
		{"in order, the map named", 0, true},
		{"out of order, the map named", CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, true},
		{"out of order, the map not named", CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, false},
	};
	// A 4 x 4 RGBA8 image mapped whole, or the 64 bytes of a buffer from offset 16: four rows of 16.
	constexpr size_t kRows = 4, kRowBytes = 16, kOffset = 16;
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	for (const Object& o : objects)
	{
		SCOPED_TRACE(o.name);
		SvcTestSetAppHint(nullptr, "UseStridedTextures", o.strided);
		Restart();
		Start();
		for (const Order& order : orders)
		{
			SCOPED_TRACE(order.name);
			cl_int err = 1;
			cl_command_queue queue = clCreateCommandQueue(context_, device_, order.properties, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			cl_mem object = o.image ? clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 4, 4, 0, nullptr, &err)
			                        : clCreateBuffer(context_, CL_MEM_READ_WRITE, 96, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			std::vector<cl_event> events;
			size_t pitch = kRowBytes;
			cl_event mapped = nullptr, unmapped = nullptr;
			// A map for writing behind the gate; its event is mapped.
			const auto map = [&](cl_event gate) {
				cl_int e = 1;
				const size_t zero[3] = {0, 0, 0}, region[3] = {4, 4, 1};
				void* p = o.image ? clEnqueueMapImage(queue, object, CL_FALSE, CL_MAP_WRITE, zero, region, &pitch,
				                                      nullptr, 1, &gate, &mapped, &e)
				                  : clEnqueueMapBuffer(queue, object, CL_FALSE, CL_MAP_WRITE, kOffset, kRows * kRowBytes,
				                                       1, &gate, &mapped, &e);
				EXPECT_EQ(e, CL_SUCCESS);
				events.push_back(mapped);
				return static_cast<uint8_t*>(p);
			};
			// The unmap of p waiting for waits (and the map, when the case names it); its event is unmapped.
			const auto unmap = [&](uint8_t* p, std::vector<cl_event> waits) {
				if (order.namesMap) waits.push_back(mapped);
				const cl_int e = clEnqueueUnmapMemObject(queue, object, p, static_cast<cl_uint>(waits.size()),
				                                         waits.empty() ? nullptr : waits.data(), &unmapped);
				if (e == CL_SUCCESS) events.push_back(unmapped);
				return e;
			};
			const auto mapCount = [&] {
				cl_uint n = 99;
				EXPECT_EQ(clGetMemObjectInfo(object, CL_MEM_MAP_COUNT, sizeof(n), &n, nullptr), CL_SUCCESS);
				return n;
			};

			// The unmap is held by the map alone: it stays queued until the gate opens.
			cl_event gate = UserEvent(&events);
			uint8_t* p = map(gate);
			ASSERT_NE(p, nullptr);
			EXPECT_EQ(mapCount(), 1u);
			ASSERT_EQ(unmap(p, {}), CL_SUCCESS);
			EXPECT_EQ(mapCount(), 0u);
			EXPECT_EQ(clFlush(queue), CL_SUCCESS);
			EXPECT_GT(IcdEventStatus(unmapped), CL_COMPLETE) << "the unmap waits for its map";
			notes_.clear();
			EXPECT_EQ(clEnqueueUnmapMemObject(queue, object, p, 0, nullptr, nullptr), CL_INVALID_VALUE)
				<< "its unmap is enqueued";
			EXPECT_EQ(clEnqueueUnmapMemObject(queue, object, p + 4, 0, nullptr, nullptr), CL_INVALID_VALUE)
				<< "no map returned it";
			EXPECT_EQ(notes_, std::vector<std::string>(2, "Mapped pointer out of range"));
			EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
			EXPECT_EQ(clWaitForEvents(1, &unmapped), CL_SUCCESS);
			EXPECT_EQ(IcdEventStatus(mapped), CL_COMPLETE);
			EXPECT_EQ(IcdEventStatus(unmapped), CL_COMPLETE);
			EXPECT_EQ(clEnqueueUnmapMemObject(queue, object, p, 0, nullptr, nullptr), CL_INVALID_VALUE)
				<< "unmapped already";

			// Bytes written once the map has run, before a second gate lets the unmap run.
			gate = UserEvent(&events);
			const cl_event hold = UserEvent(&events);
			p = map(gate);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(unmap(p, {hold}), CL_SUCCESS);
			EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
			EXPECT_EQ(clWaitForEvents(1, &mapped), CL_SUCCESS);
			std::vector<uint8_t> written(kRows * kRowBytes);
			for (size_t i = 0; i < written.size(); i++) written[i] = static_cast<uint8_t>(0x40 + i);
			for (size_t r = 0; r < kRows; r++) std::memcpy(p + r * pitch, &written[r * kRowBytes], kRowBytes);
			EXPECT_EQ(clSetUserEventStatus(hold, CL_COMPLETE), CL_SUCCESS);
			EXPECT_EQ(clWaitForEvents(1, &unmapped), CL_SUCCESS);
			EXPECT_EQ(IcdEventStatus(unmapped), CL_COMPLETE);
			std::vector<uint8_t> back(written.size(), 0);
			const size_t zero[3] = {0, 0, 0}, region[3] = {4, 4, 1};
			EXPECT_EQ(o.image ? clEnqueueReadImage(queue_, object, CL_TRUE, zero, region, 0, 0, back.data(), 0, nullptr,
			                                       nullptr)
			                  : clEnqueueReadBuffer(queue_, object, CL_TRUE, kOffset, back.size(), back.data(), 0,
			                                        nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, written);

			// A map that ends in error ends its pending unmap with it and leaves no mapping.
			gate = UserEvent(&events);
			p = map(gate);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(unmap(p, {}), CL_SUCCESS);
			EXPECT_EQ(clSetUserEventStatus(gate, -5), CL_SUCCESS);
			EXPECT_EQ(clWaitForEvents(1, &unmapped), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
			EXPECT_LT(IcdEventStatus(mapped), 0);
			EXPECT_LT(IcdEventStatus(unmapped), 0);
			EXPECT_EQ(mapCount(), 0u);
			EXPECT_EQ(clEnqueueUnmapMemObject(queue, object, p, 0, nullptr, nullptr), CL_INVALID_VALUE);

			clFinish(queue);
			for (cl_event e : events) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
			EXPECT_EQ(clReleaseMemObject(object), CL_SUCCESS);
			EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
		}
		Stop();
	}
	SvcTestClearAppHints();
}

// Maps of one region return one pointer. An unmap of it ends a mapping whose map has run, or one
// whose map its wait list names, before one still pending: a map another queue holds back behind a
// user event holds back neither the unmap nor the finish of the queue that unmapped, and keeps
// its own mapping for its own unmap. A buffer and a (strided) image, the other map run by a
// blocking map or named by the unmap while it is pending.
TEST_F(ImageIcdTest, AnUnmapTakesTheMapThatRanBeforeAnotherQueuesPendingMap)
{
	const Watchdog watchdog("AnUnmapTakesTheMapThatRanBeforeAnotherQueuesPendingMap");
	Start();
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	constexpr size_t kRows = 4, kRowBytes = 16, kOffset = 16;  // a 4 x 4 RGBA8 image, or 64 bytes of a buffer
	std::vector<uint8_t> start(kOffset + kRows * kRowBytes);
	for (size_t i = 0; i < start.size(); i++) start[i] = static_cast<uint8_t>(i);
	for (const bool image : {false, true})
		for (const bool named : {false, true})
		{
			SCOPED_TRACE(::testing::Message() << (image ? "image" : "buffer")
			                                  << (named ? ", the unmap names the map" : ", the map has run"));
			cl_int err = 1;
			cl_command_queue first = clCreateCommandQueue(context_, device_, 0, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			cl_command_queue second = clCreateCommandQueue(context_, device_, 0, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			cl_mem object = image ? clCreateImage2D(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &rgba, 4, 4, 0,
			                                        start.data(), &err)
			                      : clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, start.size(),
			                                       start.data(), &err);
			ASSERT_EQ(err, CL_SUCCESS);
			std::vector<cl_event> events;
			const size_t zero[3] = {0, 0, 0}, region[3] = {4, 4, 1};
			size_t pitch = kRowBytes;
			// A map behind the gate, or a blocking one without a gate.
			const auto map = [&](cl_command_queue queue, cl_map_flags flags, cl_event gate, cl_event* mapped) {
				cl_int e = 1;
				const cl_uint waits = gate != nullptr ? 1 : 0;
				const cl_event* list = gate != nullptr ? &gate : nullptr;
				void* p = image ? clEnqueueMapImage(queue, object, waits == 0, flags, zero, region, &pitch, nullptr,
				                                    waits, list, mapped, &e)
				                : clEnqueueMapBuffer(queue, object, waits == 0, flags, kOffset, kRows * kRowBytes, waits,
				                                     list, mapped, &e);
				EXPECT_EQ(e, CL_SUCCESS);
				events.push_back(*mapped);
				return static_cast<uint8_t*>(p);
			};
			const auto mapCount = [&] {
				cl_uint n = 99;
				EXPECT_EQ(clGetMemObjectInfo(object, CL_MEM_MAP_COUNT, sizeof(n), &n, nullptr), CL_SUCCESS);
				return n;
			};

			// The first queue's map for reading, held back.
			const cl_event held = UserEvent(&events);
			cl_event heldMap = nullptr, otherMap = nullptr, unmapped = nullptr;
			uint8_t* p = map(first, CL_MAP_READ, held, &heldMap);
			ASSERT_NE(p, nullptr);
			// The second queue's map for writing of the same region, and its unmap in that queue.
			std::vector<uint8_t> written(kRows * kRowBytes);
			for (size_t i = 0; i < written.size(); i++) written[i] = static_cast<uint8_t>(0xC0 ^ i);
			const auto write = [&](uint8_t* at) {
				for (size_t r = 0; r < kRows; r++) std::memcpy(at + r * pitch, &written[r * kRowBytes], kRowBytes);
			};
			if (named)
			{
				const cl_event gate = UserEvent(&events), hold = UserEvent(&events);
				uint8_t* q = map(second, CL_MAP_WRITE, gate, &otherMap);
				ASSERT_EQ(q, p);
				const cl_event waits[] = {otherMap, hold};
				ASSERT_EQ(clEnqueueUnmapMemObject(second, object, q, 2, waits, &unmapped), CL_SUCCESS);
				EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
				EXPECT_EQ(clWaitForEvents(1, &otherMap), CL_SUCCESS);
				write(q);
				EXPECT_EQ(clSetUserEventStatus(hold, CL_COMPLETE), CL_SUCCESS);
			}
			else
			{
				uint8_t* q = map(second, CL_MAP_WRITE, nullptr, &otherMap);
				ASSERT_EQ(q, p);
				write(q);
				ASSERT_EQ(clEnqueueUnmapMemObject(second, object, q, 0, nullptr, &unmapped), CL_SUCCESS);
			}
			events.push_back(unmapped);
			EXPECT_EQ(clFinish(second), CL_SUCCESS);
			EXPECT_EQ(IcdEventStatus(unmapped), CL_COMPLETE);
			EXPECT_GT(IcdEventStatus(heldMap), CL_COMPLETE) << "still held back";
			EXPECT_EQ(mapCount(), 1u);
			std::vector<uint8_t> back(written.size(), 0);
			EXPECT_EQ(image ? clEnqueueReadImage(second, object, CL_TRUE, zero, region, 0, 0, back.data(), 0, nullptr,
			                                     nullptr)
			                : clEnqueueReadBuffer(second, object, CL_TRUE, kOffset, back.size(), back.data(), 0, nullptr,
			                                      nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, written);

			// The held map runs once let go, reads what the other mapping wrote, and ends with its unmap.
			EXPECT_EQ(clSetUserEventStatus(held, CL_COMPLETE), CL_SUCCESS);
			EXPECT_EQ(clWaitForEvents(1, &heldMap), CL_SUCCESS);
			for (size_t r = 0; r < kRows; r++)
				EXPECT_EQ(std::memcmp(p + r * pitch, &written[r * kRowBytes], kRowBytes), 0) << "row " << r;
			EXPECT_EQ(clEnqueueUnmapMemObject(first, object, p, 0, nullptr, nullptr), CL_SUCCESS);
			EXPECT_EQ(clFinish(first), CL_SUCCESS);
			EXPECT_EQ(mapCount(), 0u);

			for (cl_event e : events) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
			EXPECT_EQ(clReleaseMemObject(object), CL_SUCCESS);
			for (cl_command_queue q : {first, second}) EXPECT_EQ(clReleaseCommandQueue(q), CL_SUCCESS);
		}
	Stop();
}

// An EGL image as an OpenCL image: an OpenCL image is described to EGL through the context's
// image-source callback, EGL makes a compressed image of that memory, and the image made from it
// receives its contents when acquired and gives them back when released.
TEST_F(ImageIcdTest, EGLImageImportRoundTrip)
{
	SvcTestSetAppHint(nullptr, "UseStridedTextures", "0");
	Restart();
	Start();
	clCreateFromEGLImageKHR_fn create = nullptr;
	clEnqueueAcquireEGLObjectsKHR_fn acquire = nullptr;
	clEnqueueReleaseEGLObjectsKHR_fn release = nullptr;
	ASSERT_NO_FATAL_FAILURE(EGLEntries(&create, &acquire, &release));
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 1;
	const size_t w = 48, h = 20;
	cl_mem original = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, w, h, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<uint8_t> texels(w * h * 4);
	for (auto& b : texels) b = static_cast<uint8_t>(rng_());
	const size_t zero[3] = {0, 0, 0}, all[3] = {w, h, 1};
	ASSERT_EQ(clEnqueueWriteImage(queue_, original, CL_TRUE, zero, all, 0, 0, texels.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	// The EGL side: the callback describes the OpenCL image into the EGL image's record; EGL keeps
	// its memory compressed.
	VLTEGLImageSourceQuery query{};
	ASSERT_EQ(clGetContextInfo(context_, VLTEGL_CL_IMAGE_SOURCE_QUERY, sizeof(query), &query, nullptr), CL_SUCCESS);
	ASSERT_NE(query.pfnGetImageSource, nullptr);
	uint32_t status = 99;
	void* eglImage = VLTEglTestCreateImageFromCL(query.pfnGetImageSource, original, 1, &status);
	ASSERT_EQ(status, 0u);
	ASSERT_NE(eglImage, nullptr);
	OCLEGLImageSource* record = nullptr;
	ASSERT_EQ(KEGLGetImageSource(eglImage, &record), 1u);
	EXPECT_EQ(record->ui32Twiddled, 1u);
	OCLEGLImageSource source = *record;

	struct Refusal
	{
		const char* name;
		void* image;
		const cl_egl_image_properties_khr* properties;
		cl_int expected;
	};
	const cl_egl_image_properties_khr some[] = {1, 0}, none[] = {0};
	const Refusal refusals[] = {
		{"properties", eglImage, some, CL_INVALID_VALUE},
		{"not an EGL image", &source, nullptr, CL_INVALID_EGL_OBJECT_KHR},
	};
	for (const Refusal& r : refusals)
	{
		err = 1;
		EXPECT_EQ(create(context_, nullptr, r.image, CL_MEM_READ_WRITE, r.properties, &err), nullptr) << r.name;
		EXPECT_EQ(err, r.expected) << r.name;
	}
	OCLEGLImageSource plain = source;
	plain.ui32CompressionType = 0;
	void* plainImage = VLTEglTestCreateImage(&plain);
	EXPECT_EQ(create(context_, nullptr, plainImage, CL_MEM_READ_WRITE, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_MEM_OBJECT_ALLOCATION_FAILURE) << "only compressed EGL images are imported";
	OCLEGLImageSource odd = source;
	odd.ui32PixelFormat = 32;
	void* oddImage = VLTEglTestCreateImage(&odd);
	EXPECT_EQ(create(context_, nullptr, oddImage, CL_MEM_READ_WRITE, nullptr, &err), nullptr);
	EXPECT_EQ(err, CL_IMAGE_FORMAT_NOT_SUPPORTED);

	cl_mem imported = create(context_, nullptr, eglImage, CL_MEM_READ_WRITE, none, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	ASSERT_NE(imported, nullptr);
	EXPECT_EQ(VLTEglTestBindCount(eglImage), 1);
	cl_image_format format{};
	ASSERT_EQ(clGetImageInfo(imported, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr), CL_SUCCESS);
	EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_RGBA));
	size_t width = 0;
	ASSERT_EQ(clGetImageInfo(imported, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr), CL_SUCCESS);
	EXPECT_EQ(width, w);
	// Before the acquire the image may not be used, nor released (on a queue of their own: the
	// commands after a failed one in an in-order queue fail with it).
	std::vector<uint8_t> back(texels.size(), 0);
	for (int release_it = 0; release_it < 2; release_it++)
	{
		cl_command_queue other = clCreateCommandQueue(context_, device_, 0, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_event e = nullptr;
		if (release_it)
			EXPECT_EQ(release(other, 1, &imported, 0, nullptr, &e), CL_SUCCESS);
		else
			EXPECT_EQ(clEnqueueReadImage(other, imported, CL_FALSE, zero, all, 0, 0, back.data(), 0, nullptr, &e),
			          CL_SUCCESS);
		EXPECT_EQ(clFlush(other), CL_EGL_RESOURCE_NOT_ACQUIRED_KHR);
		cl_int status = 0;
		EXPECT_EQ(clGetEventInfo(e, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr), CL_SUCCESS);
		EXPECT_LT(status, 0) << release_it;
		EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(other), CL_SUCCESS);
	}

	// Acquired: the EGL image's contents, byte for byte.
	SvcTestClearCalls();
	ASSERT_EQ(acquire(queue_, 1, &imported, 0, nullptr, nullptr), CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadImage(queue_, imported, CL_TRUE, zero, all, 0, 0, back.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(back, texels);
	ASSERT_EQ(SvcTestCallsOf("QLXQueueTransfer").size(), 1u);
	// Changed in OpenCL and released: EGL's memory holds the change.
	std::vector<uint8_t> change(texels.size());
	for (auto& b : change) b = static_cast<uint8_t>(rng_());
	ASSERT_EQ(clEnqueueWriteImage(queue_, imported, CL_TRUE, zero, all, 0, 0, change.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	cl_event released = nullptr;
	ASSERT_EQ(release(queue_, 1, &imported, 0, nullptr, &released), CL_SUCCESS);
	ASSERT_EQ(clWaitForEvents(1, &released), CL_SUCCESS);
	ASSERT_EQ(clEnqueueReadImage(queue_, original, CL_TRUE, zero, all, 0, 0, back.data(), 0, nullptr, nullptr),
	          CL_SUCCESS);
	EXPECT_EQ(back, change);
	EXPECT_EQ(SvcTestTransferFaultCount(), 0u);

	// An acquire whose copy the transfer engine refuses ends in error, and a blocking read waiting
	// for it answers so; the release after it copies as before.
	ExpectFirmwareFaults();
	cl_command_queue other = clCreateCommandQueue(context_, device_, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	SvcTestRefuseNextTransfer();
	cl_event acquired = nullptr;
	ASSERT_EQ(acquire(other, 1, &imported, 0, nullptr, &acquired), CL_SUCCESS);
	clFlush(other);
	EXPECT_LT(IcdEventStatus(acquired), 0);
	EXPECT_EQ(SvcTestTransferFaultCount(), 1u);
	EXPECT_EQ(clEnqueueReadImage(other, imported, CL_TRUE, zero, all, 0, 0, back.data(), 1, &acquired, nullptr),
	          CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
	cl_event again = nullptr;
	ASSERT_EQ(release(other, 1, &imported, 0, nullptr, &again), CL_SUCCESS);
	EXPECT_EQ(clWaitForEvents(1, &again), CL_SUCCESS);
	EXPECT_EQ(SvcTestTransferFaultCount(), 1u);
	for (cl_event e : {acquired, again}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
	EXPECT_EQ(clReleaseCommandQueue(other), CL_SUCCESS);

	EXPECT_EQ(clReleaseEvent(released), CL_SUCCESS);
	EXPECT_EQ(clReleaseMemObject(imported), CL_SUCCESS);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
	// The exported image goes while EGL holds its memory: the link is cleared and the memory left to
	// EGL.
	const int devmem = SvcTestLiveHandles("devmem");
	const int deviceMappings = SvcTestLiveHandles("device_mapping");
	EXPECT_EQ(clReleaseMemObject(original), CL_SUCCESS);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));  // freed on the worker with deferred freeing
	void* const link = record->pvExportAlloc;  // packed: read by value
	EXPECT_EQ(link, nullptr) << "the link is cleared";
	EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem) << "the runtime frees none of it";
	EXPECT_EQ(SvcTestLiveHandles("device_mapping"), deviceMappings);
	for (void* image : {eglImage, plainImage, oddImage}) VLTEglTestDestroyImage(image);
	EXPECT_EQ(SvcTestLiveHandles("devmem"), devmem - 1) << "EGL released it";
	Stop();
	SvcTestClearAppHints();
}

// A copy the transfer engine refuses ends in error, and only it: an EGL acquire and release after
// it, in another queue, copy their image and complete, whether the refused copy was flushed before
// them or goes in the same flush, from an in-order or an out-of-order queue, in the acquire's
// context or another. And the other way round: an acquire whose own copy is refused ends in error,
// never a copy that ran well before it and was not yet seen to be done (another context's, which
// the acquire's flush does not retire).
TEST_F(ImageIcdTest, OnlyTheCopyTheTransferEngineRefusedEndsInError)
{
	SvcTestSetAppHint(nullptr, "UseStridedTextures", "0");
	Restart();
	Start();
	ExpectFirmwareFaults();
	clCreateFromEGLImageKHR_fn create = nullptr;
	clEnqueueAcquireEGLObjectsKHR_fn acquire = nullptr;
	clEnqueueReleaseEGLObjectsKHR_fn release = nullptr;
	ASSERT_NO_FATAL_FAILURE(EGLEntries(&create, &acquire, &release));
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	cl_int err = 1;
	const size_t w = 16, h = 8, zero[3] = {0, 0, 0}, all[3] = {w, h, 1};
	cl_mem original = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, w, h, 0, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	VLTEGLImageSourceQuery query{};
	ASSERT_EQ(clGetContextInfo(context_, VLTEGL_CL_IMAGE_SOURCE_QUERY, sizeof(query), &query, nullptr), CL_SUCCESS);
	uint32_t status = 99;
	void* eglImage = VLTEglTestCreateImageFromCL(query.pfnGetImageSource, original, 1, &status);
	ASSERT_EQ(status, 0u);
	const cl_egl_image_properties_khr none[] = {0};
	cl_mem imported = create(context_, nullptr, eglImage, CL_MEM_READ_WRITE, none, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	std::vector<uint8_t> a(4096), b(4096, 0xB0);
	for (size_t i = 0; i < a.size(); i++) a[i] = static_cast<uint8_t>(i);
	cl_mem source = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, a.size(), a.data(), &err);
	cl_mem target = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, b.size(), b.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	// The other context's copy: its own buffers.
	cl_context elsewhere = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &err);
	ASSERT_EQ(err, CL_SUCCESS);
	cl_mem sourceElsewhere =
		clCreateBuffer(elsewhere, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, a.size(), a.data(), &err);
	cl_mem targetElsewhere =
		clCreateBuffer(elsewhere, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, b.size(), b.data(), &err);
	ASSERT_EQ(err, CL_SUCCESS);
	enum class Refused
	{
		Copy,
		Acquire
	};
	struct
	{
		const char* what;
		Refused refused;
		bool otherContext;
		cl_command_queue_properties copyQueue;
		bool flushedFirst;
	} const cases[] = {
		{"the copy refused, in-order, the same flush", Refused::Copy, false, 0, false},
		{"the copy refused, in-order, flushed first", Refused::Copy, false, 0, true},
		{"the copy refused, out-of-order, the same flush", Refused::Copy, false, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE,
		 false},
		{"the copy refused, out-of-order, flushed first", Refused::Copy, false, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE,
		 true},
		{"the copy refused, in another context", Refused::Copy, true, 0, true},
		{"the acquire refused after a copy that ran", Refused::Acquire, false, 0, true},
		{"the acquire refused after another context's copy that ran", Refused::Acquire, true, 0, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		cl_command_queue copies = clCreateCommandQueue(c.otherContext ? elsewhere : context_, device_, c.copyQueue, &err);
		ASSERT_EQ(err, CL_SUCCESS);
		cl_mem from = c.otherContext ? sourceElsewhere : source, to = c.otherContext ? targetElsewhere : target;
		ASSERT_EQ(clEnqueueWriteBuffer(copies, to, CL_TRUE, 0, b.size(), b.data(), 0, nullptr, nullptr), CL_SUCCESS);
		const uint32_t faults = SvcTestTransferFaultCount();
		std::vector<uint8_t> texels(w * h * 4);
		for (auto& t : texels) t = static_cast<uint8_t>(rng_());
		ASSERT_EQ(clEnqueueWriteImage(queue_, original, CL_TRUE, zero, all, 0, 0, texels.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		if (c.refused == Refused::Copy)
		{
			SvcTestRefuseNextTransfer();
		}
		cl_event copy = nullptr, acquired = nullptr, released = nullptr;
		ASSERT_EQ(clEnqueueCopyBuffer(copies, from, to, 0, 0, a.size(), 0, nullptr, &copy), CL_SUCCESS);
		if (c.flushedFirst)
		{
			EXPECT_EQ(clFlush(copies), CL_SUCCESS);
		}
		if (c.refused == Refused::Acquire)
		{
			// The copy has run; nothing has looked at it since.
			ASSERT_TRUE(SvcTestFirmwareWaitIdle(5000));
			SvcTestRefuseNextTransfer();
		}
		ASSERT_EQ(acquire(queue_, 1, &imported, 0, nullptr, &acquired), CL_SUCCESS);
		if (c.refused == Refused::Copy)
		{
			EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
			std::vector<uint8_t> back(texels.size(), 0);
			EXPECT_EQ(clEnqueueReadImage(queue_, imported, CL_TRUE, zero, all, 0, 0, back.data(), 0, nullptr, nullptr),
			          CL_SUCCESS);
			EXPECT_EQ(back, texels) << "the EGL image's contents, acquired";
		}
		ASSERT_EQ(release(queue_, 1, &imported, 0, nullptr, &released), CL_SUCCESS);
		clFinish(queue_);
		clFinish(copies);
		const bool copyRefused = c.refused == Refused::Copy;
		EXPECT_EQ(IcdEventStatus(copy) < 0, copyRefused) << "the copy";
		EXPECT_EQ(IcdEventStatus(acquired) < 0, !copyRefused) << "the acquire";
		EXPECT_EQ(IcdEventStatus(released) < 0, !copyRefused) << "the release, after the acquire in its in-order queue";
		EXPECT_EQ(SvcTestTransferFaultCount(), faults + 1);
		std::vector<uint8_t> kept(b.size(), 0);
		EXPECT_EQ(clEnqueueReadBuffer(copies, to, CL_TRUE, 0, kept.size(), kept.data(), 0, nullptr, nullptr),
		          CL_SUCCESS);
		EXPECT_EQ(kept, copyRefused ? b : a) << "the copy's bytes";
		for (cl_event e : {copy, acquired, released}) EXPECT_EQ(clReleaseEvent(e), CL_SUCCESS);
		EXPECT_EQ(clReleaseCommandQueue(copies), CL_SUCCESS);
	}
	for (cl_mem m : {source, target, imported, original, sourceElsewhere, targetElsewhere})
	{
		EXPECT_EQ(clReleaseMemObject(m), CL_SUCCESS);
	}
	EXPECT_EQ(clReleaseContext(elsewhere), CL_SUCCESS);
	ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
	VLTEglTestDestroyImage(eglImage);
	Stop();
	SvcTestClearAppHints();
}

// Either side may let go first: an EGL image destroyed while the OpenCL image it was made from
// lives leaves the memory to that image, and releases it once the image is freed; with deferred
// freeing the same holds. Every services handle comes back.
TEST_F(ImageIcdTest, AnExportedImageAndItsEGLImageGoInEitherOrder)
{
	const cl_image_format rgba{CL_RGBA, CL_UNORM_INT8};
	for (const char* deferred : {"0", "1"})
	{
		for (bool egl_first : {false, true})
		{
			SCOPED_TRACE(std::string(deferred) + (egl_first ? " EGL first" : " OpenCL first"));
			SvcTestSetAppHint(nullptr, "EnableDeferredFree", deferred);
			Restart();
			Start();
			cl_int err = 1;
			cl_mem image = clCreateImage2D(context_, CL_MEM_READ_WRITE, &rgba, 16, 16, 0, nullptr, &err);
			ASSERT_EQ(err, CL_SUCCESS);
			VLTEGLImageSourceQuery query{};
			ASSERT_EQ(clGetContextInfo(context_, VLTEGL_CL_IMAGE_SOURCE_QUERY, sizeof(query), &query, nullptr),
			          CL_SUCCESS);
			uint32_t status = 99;
			void* egl = VLTEglTestCreateImageFromCL(query.pfnGetImageSource, image, 1, &status);
			ASSERT_NE(egl, nullptr);
			std::vector<uint8_t> texels(16 * 16 * 4, 0x42), back(texels.size(), 0);
			const size_t zero[3] = {0, 0, 0}, all[3] = {16, 16, 1};
			if (egl_first)
			{
				VLTEglTestDestroyImage(egl);
				EXPECT_EQ(VLTEglTestKeptImages(), 1) << "kept while the OpenCL image links it";
				// The OpenCL image still has its memory.
				ASSERT_EQ(clEnqueueWriteImage(queue_, image, CL_TRUE, zero, all, 0, 0, texels.data(), 0, nullptr,
				                              nullptr),
				          CL_SUCCESS);
				ASSERT_EQ(clEnqueueReadImage(queue_, image, CL_TRUE, zero, all, 0, 0, back.data(), 0, nullptr,
				                             nullptr),
				          CL_SUCCESS);
				EXPECT_EQ(back, texels);
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
				ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
				EXPECT_EQ(VLTEglTestKeptImages(), 0) << "released once the link was cleared";
			}
			else
			{
				EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
				ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
				VLTEglTestDestroyImage(egl);
				EXPECT_EQ(VLTEglTestKeptImages(), 0);
			}
			Stop();
			ASSERT_TRUE(SvcTestDeferredWaitIdle(5000));
			ExpectServicesAtStart();
		}
	}
	SvcTestClearAppHints();
}

}  // namespace

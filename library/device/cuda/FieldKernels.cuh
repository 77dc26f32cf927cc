// Device kernels of device/KORVU_Kernel.h templated on the field functor:
// grid-stride wrappers around the per-element arithmetic of field/FarField.h,
// instantiated where they are launched.
#ifndef KORVU_DEVICE_CUDA_FIELD_KERNELS_CUH
#define KORVU_DEVICE_CUDA_FIELD_KERNELS_CUH

template <typename Field>
__global__ void computeElectricField_FarField(Field field, double* observationPoint, double* fieldReal,
                                              double* fieldImag, double* fieldParameters, double* particleX,
                                              double* particleXAngle, double* particleY, double* particleYAngle,
                                              double* particleEnergy, int particleCount) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const int stride = blockDim.x * gridDim.x;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < particleCount; i += stride) {
        korvu::fieldElement(field, thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                            particleYAngle[i], particleEnergy[i], fieldReal[i], fieldImag[i]);
    }
}

// The slices' particles are consecutive and every element is computed on its
// own: the slice boundaries decide nothing here but the range.
template <typename Field>
__global__ void computeElectricField_FarFieldSlices(Field field, double* observationPoint, double* fieldReal,
                                                    double* fieldImag, double* fieldParameters, double* particleX,
                                                    double* particleXAngle, double* particleY,
                                                    double* particleYAngle, double* particleEnergy, int* sliceBegin,
                                                    int sliceCount) {
    const double thetaX = observationPoint[0];
    const double thetaY = observationPoint[1];
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const int end = sliceBegin[sliceCount];
    const int stride = blockDim.x * gridDim.x;
    for (int i = sliceBegin[0] + blockIdx.x * blockDim.x + threadIdx.x; i < end; i += stride) {
        korvu::fieldElement(field, thetaX, thetaY, p0, p1, p2, particleX[i], particleXAngle[i], particleY[i],
                            particleYAngle[i], particleEnergy[i], fieldReal[i], fieldImag[i]);
    }
}

// One element per (point, row position), over the whole block.
template <typename Field>
__global__ void computeFieldBlock(Field field, double* points, int pointCount, double* fieldParameters,
                                  double* particleX, double* particleXAngle, double* particleY,
                                  double* particleYAngle, double* particleEnergy, int particleCount, double* fields,
                                  int rowLength) {
    const double p0 = fieldParameters[0];
    const double p1 = fieldParameters[1];
    const double p2 = fieldParameters[2];
    const long long total = static_cast<long long>(pointCount) * rowLength;
    const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
    for (long long e = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x; e < total; e += stride) {
        const long long p = e / rowLength;
        const int k = static_cast<int>(e - p * rowLength);
        double re = 0.0, im = 0.0;
        if (k < particleCount)
            korvu::fieldElement(field, points[2 * p], points[2 * p + 1], p0, p1, p2, particleX[k], particleXAngle[k],
                                particleY[k], particleYAngle[k], particleEnergy[k], re, im);
        fields[2 * e] = re;
        fields[2 * e + 1] = im;
    }
}

#endif
